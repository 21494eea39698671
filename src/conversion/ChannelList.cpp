// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/ChannelList.h"

#include "conversion/TextRules.h"
#include "conversion/XmltvTime.h"
#include "xml/ListingsInput.h"
#include "xml/ListingsReader.h"

#include <deque>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>

namespace moravel {

namespace {

// The earliest and the latest start of one channel's programmes; of equal ones the first in
// the file is the earliest, the last the latest.
struct Span
{
    bool any = false;
    std::int64_t first = 0, last = 0;
    std::string firstText, lastText;

    void add(std::int64_t instant, const std::string& text)
    {
        add({true, instant, instant, text, text});
    }
    // A span of programmes later in the file.
    void add(const Span& later)
    {
        if (!later.any)
            return;
        if (!any || later.first < first) {
            first = later.first;
            firstText = later.firstText;
        }
        if (!any || later.last >= last) {
            last = later.last;
            lastText = later.lastText;
        }
        any = true;
    }
};

// The spans of the programmes one part of the file holds, by channel id.
class Spans
{
public:
    void add(const xml::Programme& programme)
    {
        if (!programme.channel || !programme.start)
            return;
        // Listings repeat the same few starts on every channel.
        if (*programme.start != m_lastText) {
            m_lastText = *programme.start;
            m_lastInstant = xmltvOrderInstant(std::string_view(m_lastText))
                                .value_or(std::numeric_limits<std::int64_t>::max());
        }
        m_spans[*programme.channel].add(m_lastInstant, m_lastText);
    }
    void addTo(std::unordered_map<std::string, Span>& all) const
    {
        for (const auto& [id, span] : m_spans)
            all[id].add(span);
    }

private:
    std::unordered_map<std::string, Span> m_spans;
    std::string m_lastText;
    std::int64_t m_lastInstant = 0;
};

} // namespace

std::vector<ListedChannel>
listChannels(const QString& input, const QString& shownAs,
             const std::function<void(std::uint64_t done, std::uint64_t size)>& progress)
{
    xml::ListingsInput listings(input, shownAs);
    // The programmes of this thread's part, and those each other part's test sees there: none
    // is handed over, so the parts keep nothing but the spans.
    Spans own;
    std::deque<Spans> others;
    xml::ReadOptions options;
    options.channels = true;
    options.wanted = [&others] {
        return [spans = &others.emplace_back()](const xml::Programme& programme) {
            spans->add(programme);
            return false;
        };
    };
    const xml::ReadResult read = xml::readListings(
        listings, [&own](const xml::Programme& programme) { own.add(programme); },
        [&](std::uint64_t done) {
            if (progress)
                progress(done, listings.expectedSize());
        },
        options);
    std::unordered_map<std::string, Span> spans;
    own.addTo(spans);
    // A read that fell back to one pass saw every programme itself.
    if (read.parts > 1) {
        for (const Spans& part : others)
            part.addTo(spans);
    }

    std::vector<ListedChannel> channels;
    std::unordered_map<std::string, std::size_t> index;
    auto entry = [&](const std::string& id) -> ListedChannel& {
        const auto [at, added] = index.emplace(id, channels.size());
        if (added)
            channels.push_back({toQString(id), {}, 0, {}, {}});
        return channels[at->second];
    };
    for (const xml::ChannelElement& channel : read.channels) {
        ListedChannel& listed = entry(channel.id);
        if (listed.displayName.isEmpty())
            listed.displayName = toQString(channel.displayName);
    }
    for (const auto& [id, count] : read.programmesOf) {
        ListedChannel& listed = entry(id);
        listed.programmes = count;
        if (const auto span = spans.find(id); span != spans.end()) {
            listed.firstStart = toQString(span->second.firstText);
            listed.lastStart = toQString(span->second.lastText);
        }
    }
    return channels;
}

} // namespace moravel
