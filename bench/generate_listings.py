#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes realistic XMLTV listings for the benchmark.

usage: generate_listings.py SIZE_MB ENCODING OUT [--one-line] [--own-texts] [--channels N]
       generate_listings.py --settings FOLDER          (favourites and rules: the realistic run)
       generate_listings.py --stress-settings FOLDER   (favourites that match every programme)
       generate_listings.py --daily-magazine COUNT OUT (one title, the same texts, each
                                                        showing its own episode number)
       generate_listings.py --long-description MB OUT  (one programme whose description is
                                                        one line of MB megabytes)
       generate_listings.py --titles FILE OUT          (a showing of each title of FILE, one
                                                        title a line, a minute apart)

Channels come one after another (as grabbers that merge per channel write them), each with
two weeks of programmes in XMLTV DTD order. Titles come from a fixed pool. Sub-titles and
descriptions come from a fixed pool too, so that most showings repeat an earlier one's texts;
with --own-texts, as in real listings with per-episode descriptions, nearly every showing has
texts and an episode number of its own, and one in twenty repeats a recent episode. The same
seed always gives the same file. With --channels N there are N channels (an IPTV source's
many), each with as many days as make the size.
"""
import datetime
import random
import sys

WORDS = ("Abend Stadt Land Fluss Reise Wald Küste Insel Berge Nacht Sommer Winter Geschichte "
         "Küche Garten Zeit Leben Welt Spur Herz Mord Schatten Licht Straße Haus Meer Sterne "
         "Brücke Wölfe Füchse Ärzte Österreich Zürich Großstadt Märchen Größe Schönheit").split()
GENRES = ["news", "movie", "series", "documentary", "sports", "children", "arts", "music"]
NAMES = ["Anna Bauer", "Jörg Müller", "Søren Lund", "Zoë Martin", "Luca Rossi", "Eva Schön",
         "Pál Kovács", "Inés García", "Tom O'Neil", "Mia Weiß"]


def series_pool(rng):
    pool = []
    for i in range(2500):
        title = " ".join(rng.sample(WORDS, rng.choice([1, 2, 3])))
        if i % 7 == 0:
            title += " & Co."
        episodes = []
        # A repeat carries its episode's number, as a grabber gives it.
        season = rng.randint(0, 9)
        for e in range(rng.randint(1, 40)):
            sub = " ".join(rng.sample(WORDS, 2)) + f" ({e + 1})"
            lines = [" ".join(rng.choices(WORDS, k=rng.randint(8, 20))) + "."
                     for _ in range(rng.randint(1, 4))]
            episodes.append((sub, "\n".join(lines), f"{season}.{e}."))
        pool.append((title, rng.choice(GENRES), episodes))
    return pool


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def programme_xml(start, stop, channel, title, genre, episode, rng, newline):
    sub, desc, number = episode
    nl = newline
    ind = "    " if nl else ""
    parts = [f'  <programme start="{start:%Y%m%d%H%M%S} +0100" stop="{stop:%Y%m%d%H%M%S} +0100" channel="{channel}">' if nl
             else f'<programme start="{start:%Y%m%d%H%M%S} +0100" stop="{stop:%Y%m%d%H%M%S} +0100" channel="{channel}">',
             f'{ind}<title lang="de">{escape(title)}</title>',
             f'{ind}<sub-title lang="de">{escape(sub)}</sub-title>',
             f'{ind}<desc lang="de">{escape(desc)}</desc>',
             f'{ind}<credits><director>{escape(rng.choice(NAMES))}</director>'
             f'<actor>{escape(rng.choice(NAMES))}</actor><actor>{escape(rng.choice(NAMES))}</actor></credits>',
             f'{ind}<date>{rng.randint(1970, 2026)}</date>',
             f'{ind}<category lang="en">{genre}</category>',
             f'{ind}<episode-num system="xmltv_ns">{number}</episode-num>',
             ("  </programme>" if nl else "</programme>")]
    return nl.join(parts) + nl


def own_episode(rng, title, recent, numbers):
    """An episode of its own (texts, number), or now and then a recent one again."""
    earlier = recent.setdefault(title, [])
    if earlier and rng.random() < 0.05:
        return rng.choice(earlier)
    numbers[title] = numbers.get(title, 0) + 1
    sub = " ".join(rng.choices(WORDS, k=2)) + f" ({numbers[title]})"
    lines = [" ".join(rng.choices(WORDS, k=rng.randint(8, 20))) + f" {rng.randint(0, 10**9)}."
             for _ in range(rng.randint(1, 4))]
    episode = (sub, "\n".join(lines), f"{numbers[title] // 100}.{numbers[title] % 100}.")
    earlier.append(episode)
    del earlier[:-5]
    return episode


def write_listings(size_mb, encoding, path, one_line, own_texts=False, channel_count=None):
    rng = random.Random(4711)
    pool = series_pool(rng)
    recent, numbers = {}, {}
    weights = [1.0 / (i + 1) ** 0.6 for i in range(len(pool))]
    target = size_mb * 1024 * 1024
    newline = "" if one_line else "\n"
    first_day = datetime.datetime(2026, 12, 14, 5, 0)

    days = 14

    def channel_programmes(channel):
        start = first_day
        end = first_day + datetime.timedelta(days=days)
        chunk = []
        while start < end:
            title, genre, episodes = rng.choices(pool, weights)[0]
            stop = start + datetime.timedelta(minutes=rng.choice([15, 30, 45, 60, 90, 120]))
            episode = own_episode(rng, title, recent, numbers) if own_texts else rng.choice(episodes)
            chunk.append(programme_xml(start, stop, channel, title, genre, episode, rng, newline))
            start = stop
        return "".join(chunk)

    # Two weeks of one channel tell how many channels make the size.
    first = channel_programmes("ch0000.example.tv")
    per_channel = len(first.encode(encoding))
    count = max(1, round(target / per_channel))
    if channel_count:
        days = max(1, round(days * count / channel_count))
        first = channel_programmes("ch0000.example.tv")
        count = channel_count
    channels = [f"ch{i:04d}.example.tv" for i in range(count)]
    with open(path, "w", encoding=encoding, newline="\n") as out:
        out.write(f'<?xml version="1.0" encoding="{encoding.upper()}"?>\n'
                  '<!DOCTYPE tv SYSTEM "xmltv.dtd">\n'
                  '<tv source-info-name="Moravel benchmark" generator-info-name="generate_listings.py">\n')
        for i, channel in enumerate(channels):
            out.write(f'  <channel id="{channel}"><display-name lang="de">Kanal {i} · Fernsehen</display-name>'
                      f'<url>http://example.tv/{i}</url></channel>\n')
        out.write(first)
        for channel in channels[1:]:
            out.write(channel_programmes(channel))
        out.write("</tv>\n")


def write_settings(folder):
    rng = random.Random(4711)
    pool = series_pool(rng)
    # Whole titles of three words, the commonest: about one showing in seven is a favourite's.
    long_titles = [title for title, _, _ in pool if title.count(" ") == 2]
    favourites = [title.lower() for title in long_titles[:100]]
    with open(f"{folder}/Favourites.txt", "w", encoding="utf-8", newline="\r\n") as out:
        out.write("\n".join(favourites) + "\n")
    days = ["Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"]
    with open(f"{folder}/Replacements.txt", "w", encoding="utf-8", newline="\r\n") as out:
        for i, title in enumerate(long_titles[100:200]):
            out.write(f"{title}#{i % 7 + 1}#{title} ({days[i % 7]})\n")


def write_stress_settings(folder):
    # Every single word of the pool: each title holds one, so every programme is a favourite.
    with open(f"{folder}/Favourites.txt", "w", encoding="utf-8", newline="\r\n") as out:
        out.write("\n".join(word.lower() for word in WORDS) + "\n")
    with open(f"{folder}/Replacements.txt", "w", encoding="utf-8", newline="\r\n") as out:
        out.write("")


def write_daily_magazine(count, path):
    # The same texts every day, each showing with its own number, as a daily news magazine
    # has them: its favourite's showings are all of one title, sub-title and description.
    first_day = datetime.datetime(2026, 1, 1, 19, 0)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tv>\n')
        for i in range(count):
            start = first_day + datetime.timedelta(hours=6 * i)
            out.write(f'  <programme start="{start:%Y%m%d%H%M%S} +0000" channel="news.example.tv">'
                      "<title>Abendschau</title><desc>Das Magazin am Abend.</desc>"
                      f'<episode-num system="dd_progid">EP0001.{i:06d}</episode-num></programme>\n')
        out.write("</tv>\n")
    with open(f"{path}.favourites", "w", encoding="utf-8") as out:
        out.write("abendschau\n")


def write_long_description(megabytes, path):
    # One programme, a favourite, whose description is one line: nothing of it past its first
    # few kilobytes need be kept.
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tv>\n'
                  '<programme start="20261217200000 +0000" channel="c"><title>Tatort</title><desc>')
        line = "Ein langer Text ohne Zeilenende. " * 32768
        for _ in range(megabytes * 1024 * 1024 // len(line)):
            out.write(line)
        out.write("</desc></programme>\n</tv>\n")


def write_titles(titles_path, path):
    # Each title once, as a hostile source would send titles it made to share one hash.
    first = datetime.datetime(2026, 1, 1, 0, 0)
    with open(titles_path, encoding="ascii") as titles, \
            open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<tv>\n')
        for i, title in enumerate(line.rstrip("\n") for line in titles):
            start = first + datetime.timedelta(minutes=i)
            out.write(f'  <programme start="{start:%Y%m%d%H%M%S} +0000" channel="c">'
                      f"<title>{escape(title)}</title></programme>\n")
        out.write("</tv>\n")


if __name__ == "__main__":
    if sys.argv[1] == "--settings":
        write_settings(sys.argv[2])
    elif sys.argv[1] == "--stress-settings":
        write_stress_settings(sys.argv[2])
    elif sys.argv[1] == "--daily-magazine":
        write_daily_magazine(int(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "--long-description":
        write_long_description(int(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "--titles":
        write_titles(sys.argv[2], sys.argv[3])
    else:
        count = int(sys.argv[sys.argv.index("--channels") + 1]) if "--channels" in sys.argv else None
        write_listings(int(sys.argv[1]), sys.argv[2], sys.argv[3], "--one-line" in sys.argv,
                       "--own-texts" in sys.argv, count)
