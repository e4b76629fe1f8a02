#!/usr/bin/env python3
"""Turns the output of the benchmarks scripts/bench-report runs into the Markdown tables of its blocks.

Usage: bench-report-tables.py TABLE COMMAND OUTPUT [COMMAND OUTPUT ...]
Each OUTPUT is what COMMAND wrote: the text of a program that prints its own figures (store, search) or the JSON file
of a Google Benchmark program (--benchmark_out); every row of a table names the command that made it.

Tables: stages (RoadBench), ink (PageInkBench), store (StoreOpeningBench), search (NotesSearchBench, then NotesSearchTypingBench), archive (ArchiveBench),
listings (DropboxListingBench, CloudKitFetchBench, EvernoteListingBench), frames (NotesListScrollBench,
CanvasEditBench, CanvasViewBench, NoteScreenBench), screens (CanvasExportBench, StylePickerBench, PhotoGridScrollBench,
PreparationBench).
"""
import json
import re
import statistics
import sys

DASH = "–"


def code(command):
    """The command as a table's cell shows it: a code span whose pipes do not end the cell."""
    return "`" + command.replace("|", "\\|") + "`"


def number(text):
    return float(text.replace(",", ""))


def figure(value, digits=0):
    return DASH if value is None else f"{value:,.{digits}f}"


def ratio(top, bottom):
    return DASH if top is None or not bottom else f"{top / bottom:.2f}"


# --- Programs that print their own figures -------------------------------------------------------------------------


def paragraphs(text):
    """Splits a program's report into its paragraphs, one per note count: {count: the paragraph's text}."""
    found = {}
    for part in re.split(r"\n(?=\d+ notes)", text):
        head = re.match(r"(\d+) notes", part)
        if head:
            found[int(head.group(1))] = part
    if not found:
        sys.exit("no paragraph \"N notes\" in the output:\n" + text)
    return found


def pick(text, pattern, group=1):
    """The figure the pattern finds in the text; a figure missing means the program's report changed, so this stops
    rather than write a table with a hole."""
    match = re.search(pattern, text)
    if not match:
        sys.exit(f"no figure matching {pattern!r} in:\n{text}")
    return number(match.group(group))


def store(command, path):
    print("| notes | process opening the store: wall ms (best) | sqlite3 reading the same rows: wall ms (best) | "
          "process / sqlite3 (aim ≤ 3) | the opening itself, first / second in one process | peak memory | made by |")
    print("|---|---|---|---|---|---|---|")
    for count, text in sorted(paragraphs(open(path).read()).items()):
        opening = pick(text, r"process opening the store \(start, opening, exit\): ([\d.]+) ms")
        peak = pick(text, r"peak ([\d.]+) MB")
        sqlite = pick(text, r"sqlite3 reading the same rows .*: ([\d.]+) ms")
        first = pick(text, r"opening twice: first ([\d.]+) ms")
        second = pick(text, r"second ([\d.]+) ms")
        print(f"| {count:,} | {figure(opening)} | {figure(sqlite)} | {ratio(opening, sqlite)} | "
              f"{figure(first)} / {figure(second)} ms | {figure(peak)} MB | {code(command)} |")


def search(codeCommand, codePath, typingCommand, typingPath):
    print("| notes | keystroke, sections rebuilt: median / worst ms | first letter of a word: median / worst ms | "
          "first keystroke after loading ms | SQLite LIKE: median ms | ratio to LIKE (medians) | made by |")
    print("|---|---|---|---|---|---|---|")
    for count, text in sorted(paragraphs(open(codePath).read()).items()):
        median = pick(text, r"keystroke, sections rebuilt: median ([\d.]+) ms")
        worst = pick(text, r"keystroke, sections rebuilt: median [\d.]+ ms, worst ([\d.]+) ms")
        letter = pick(text, r"first letter of a word .*: median ([\d.]+) ms")
        letterWorst = pick(text, r"first letter of a word .*: median [\d.]+ ms, worst ([\d.]+) ms")
        first = pick(text, r"first keystroke after loading .*: ([\d.]+) ms")
        like = pick(text, r"SQLite LIKE over the same rows: median ([\d.]+) ms")
        print(f"| {count:,} | {figure(median, 2)} / {figure(worst, 2)} | {figure(letter, 2)} / "
              f"{figure(letterWorst, 2)} | {figure(first, 2)} | {figure(like, 2)} | {ratio(median, like)} | "
              f"{code(codeCommand)} |")
    print()
    print("| notes (list screen, key press to its frame) | first keystroke after loading: median / worst ms | "
          "letters typed: median / worst ms | letters deleted: median / worst ms | aim: every keystroke | made by |")
    print("|---|---|---|---|---|---|")
    for count, text in sorted(paragraphs(open(typingPath).read()).items()):
        cells = []
        for what in ("first keystroke after loading", "letters typed", "letters deleted"):
            median = pick(text, what + r": median ([\d.]+) ms")
            worst = pick(text, what + r": median [\d.]+ ms, worst ([\d.]+) ms")
            cells.append(f"{figure(median, 2)} / {figure(worst, 2)}")
        aim = pick(text, r"aim: every keystroke, the first included, at most (\d+) ms")
        print(f"| {count:,} | {' | '.join(cells)} | ≤ {figure(aim)} ms | {code(typingCommand)} |")


def stages(command, path):
    """The road's stages beside their OpenCV counterparts (RoadBench), medians of the repetitions."""
    runs = json.load(open(path))["benchmarks"]
    command = code(command)
    wall, cpu, pixels = {}, {}, {}
    for run in runs:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        name = run["run_name"].split("/iterations")[0]
        wall.setdefault(name, []).append(run["real_time"])
        cpu.setdefault(name, []).append(run.get("process_cpu_ms", run["real_time"]))
        if "page_pixels" in run:
            pixels[name] = run["page_pixels"]

    def median(values, name):
        return statistics.median(values[name]) if name in values else None

    def cell(name):
        w, c = median(wall, name), median(cpu, name)
        return "–" if w is None else f"{w:.0f}, {c:.0f}"

    print("| stage (upright photo) | road: wall ms, CPU ms | OpenCV: wall ms, CPU ms | ratio of CPU times | "
          "per page pixel: road / OpenCV | made by |")
    print("|---|---|---|---|---|---|")
    rows = [
        ("whole road in one process, upright", "BM_Road/upright", "BM_OpenCV/upright"),
        ("whole road in one process, turned 30 degrees", "BM_Road/turned30", "BM_OpenCV/turned30"),
        ("decode (road: reduced to 3264 pixels while decoding)", "BM_Stage_Decode", "BM_OpenCVStage_Decode"),
        ("preparation: display images and paper background", "BM_Stage_Prepare", None),
        ("page detection", "BM_Stage_Detect", "BM_OpenCVStage_Detect"),
        ("page render (road: cleaning and warp; OpenCV: warp, grey, adaptive threshold)", "BM_Stage_PageRender",
         "BM_OpenCVStage_PageRender"),
        ("page encoding: PNG and 512-pixel JPEG", "BM_Stage_Encode", "BM_OpenCVStage_Encode"),
        ("page computation (render, border and specks cleared, encoding)", "BM_Stage_Compute", None),
    ]
    for what, ours, theirs in rows:
        ratio = perPixel = "–"
        if theirs and median(cpu, ours) and median(cpu, theirs):
            ratio = f"{median(cpu, ours) / median(cpu, theirs):.2f}"
            if ours in pixels and theirs in pixels:
                perPixel = f"{(median(cpu, ours) / pixels[ours]) / (median(cpu, theirs) / pixels[theirs]):.2f}"
        print(f"| {what} | {cell(ours)} | {cell(theirs) if theirs else 'no counterpart'} | {ratio} | {perPixel} | "
              f"{command} |")
    sizes = [f"road {pixels['BM_Stage_PageRender'] / 1e6:.1f} MP" if "BM_Stage_PageRender" in pixels else None,
             f"OpenCV {pixels['BM_OpenCVStage_PageRender'] / 1e6:.1f} MP" if "BM_OpenCVStage_PageRender" in pixels
             else None]
    if all(sizes):
        print()
        print(f"Page sizes: {sizes[0]}, {sizes[1]} (the road's page is made from the photo reduced to 3264 pixels).")


def ink(command, path):
    """The ink of the road's pages on the composed photos beside the aims, from PageInkBench's own table: precision,
    recall and F in the page's pixels, pen and pencil recall in the ground truth's, the peer's F."""
    print("| picture | page | precision, % (aim ≥ 96) | recall, % | F (aim above the best peer's F) | "
          "pen recall, % (aim ≥ 95) | pencil recall, % (aim ≥ 95) | the best peer's F (OpenCV's adaptive threshold, "
          "true corners) | all aims | made by |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    text = open(path).read()
    found = 0
    for line in text.split("\n"):
        row = re.fullmatch(r"\| (\S+\.\w+) \| (\d+ x \d+) \| ([\d.]+) \| ([\d.]+) \| ([\d.]+) \| ([\d.]+) / ([\d.]+) \| "
                           r"([\d.]+|–) \| (yes|no) \|", line.strip())
        if row:
            name, page, precision, recall, f, pen, pencil, peer, met = row.groups()
            found += 1
            print(f"| {name} | {page} | {precision} | {recall} | {f} | {pen} | {pencil} | {peer} | "
                  f"{'met' if met == 'yes' else 'not met'} | {code(command)} |")
    if not found:
        sys.exit("no row of a composed photo in the output:\n" + text)


# --- Google Benchmark programs ---------------------------------------------------------------------------------------


class Runs:
    """The repetitions of one Google Benchmark JSON file, by benchmark name without its iterations and time kind:
    medians of the wall time (milliseconds) and of each counter."""

    def __init__(self, command, path):
        self.command = code(command)
        self.values = {}
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
        for run in json.load(open(path))["benchmarks"]:
            if run.get("run_type") != "iteration" or run.get("error_occurred"):
                continue
            parts = [p for p in run["run_name"].split("/")
                     if not p.startswith("iterations:") and p not in ("manual_time", "real_time")]
            values = self.values.setdefault("/".join(parts), {})
            values.setdefault("ms", []).append(run["real_time"] * scale[run.get("time_unit", "ns")])
            for key, value in run.items():
                if isinstance(value, (int, float)) and key not in ("real_time", "cpu_time", "iterations"):
                    values.setdefault(key, []).append(value)

    def has(self, name):
        return name in self.values

    def get(self, name, what="ms"):
        """The median; stops when the benchmark or its counter is missing (failed, renamed or filtered out)."""
        values = self.values.get(name, {}).get(what)
        if not values:
            sys.exit(f"no {what} of {name} in the output of {self.command}")
        return statistics.median(values)


def runsOf(arguments):
    return [Runs(arguments[i], arguments[i + 1]) for i in range(0, len(arguments), 2)]


def archive(runs):
    (r,) = runs
    importing, opening = r.get("BM_ImportArchive"), r.get("BM_OpenStoreHoldingTheNotes")
    exporting, copying = r.get("BM_ExportArchive"), r.get("BM_CopyNoteFiles")
    print("| measure, 1,000 notes with a small PNG and JPEG each | median ms | compared with | median ms | ratio | "
          "aim | made by |")
    print("|---|---|---|---|---|---|---|")
    print(f"| import of the archive into an empty local store (main thread's CPU "
          f"{figure(r.get('BM_ImportArchive', 'mainCPU_ms'), 1)} ms) | {figure(importing)} | opening a local store "
          f"that holds the notes | {figure(opening, 1)} | {ratio(importing, opening)} | ≤ 3 | {r.command} |")
    print(f"| export of the notes to an archive | {figure(exporting)} | `std::filesystem::copy` of their files | "
          f"{figure(copying)} | {ratio(exporting, copying)} | ≤ 1.5 | {r.command} |")
    if r.has("BM_ImportArchiveOfManyTags"):
        many = r.get("BM_ImportArchiveOfManyTags")
        print(f"| import of 50 notes bringing 50,000 new tags, until every tag has its colour | {figure(many)} | "
              f"{DASH} | {DASH} | {DASH} | under 1,000 ms | {r.command} |")


def listings(runs):
    print("| service, 10,000 notes | store's first listing: median ms | bare client, same pages: median ms | "
          "local store's reload: median ms | listing / reload (aim ≤ 3) | listing / bare client (aim ≤ 1.5) | "
          "bare client / reload | made by |")
    print("|---|---|---|---|---|---|---|---|")
    rows = {"BM_DropboxFullListing": ("Dropbox", "BM_PlainPagesLimit"),
            "BM_CloudKitFirstFetch": ("iCloud (first fetch of the zone)", "BM_PlainBatchesLimit"),
            "BM_EvernoteFullListing": ("Evernote", None)}
    for r in runs:
        for name, (service, bare) in rows.items():
            if not r.has(name):
                continue
            listing = r.get(name)
            bareTime = r.get(bare) if bare else None
            reload = r.get("BM_LocalStoreReload")
            print(f"| {service} | {figure(listing)} | {figure(bareTime) if bare else 'none'} | {figure(reload)} | "
                  f"{ratio(listing, reload)} | {ratio(listing, bareTime) if bare else DASH} | "
                  f"{ratio(bareTime, reload) if bare else DASH} | {r.command} |")


def frames(runs):
    scroll, edit, view, viewOneCore, screen, screenOneCore = runs
    print("| measure | figure | aim | made by |")
    print("|---|---|---|---|")
    rows = [
        ("notes list over 10,000 notes, a frame scrolled 40 points (layout and drawing), CPU / 16.7 ms",
         scroll.get("BM_ScrollFrame", "budget"), 2, "≤ 1", scroll),
        ("live stroke on the canvas, one core: 99th-percentile frame / 16.7 ms",
         edit.get("BM_LiveStrokeFrames", "p99_of_frame_budget"), 2, "≤ 0.25", edit),
        ("live stroke on the canvas, one core: 99th-percentile frame / the bare distance map's",
         edit.get("BM_LiveStrokeFrames", "p99_ratio"), 1, DASH, edit),
        ("canvas view, touch to pixels: mean frame / 16.7 ms", view.get("BM_TouchToPixels", "mean_of_budget"), 2,
         "< 1", view),
        ("canvas view, touch to pixels: 99th-percentile frame / 16.7 ms",
         view.get("BM_TouchToPixels", "p99_of_budget"), 2, DASH, view),
        ("canvas view, retina renders during the strokes",
         view.get("BM_TouchToPixels", "retina_renders_during_strokes"), 0, "0", view),
        ("stroke commit: finger up to the frame showing the stroke / 16.7 ms (median)",
         view.get("BM_Commit/whole:0", "median_of_budget"), 2, "≤ 3", view),
        ("of which the canvas's edit and its completion, ms (median)", view.get("BM_Commit/whole:0", "median_edit_ms"),
         0, DASH, view),
        ("of which the window frame with the retina render, ms (median)",
         view.get("BM_Commit/whole:0", "median_frame_ms"), 0, DASH, view),
        ("the same commit on one core / 16.7 ms (median)", viewOneCore.get("BM_Commit/whole:0", "median_of_budget"), 2,
         "≤ 3", viewOneCore),
        ("note screen, opening a note (tap on its cell to the first frame with its ink), ms",
         screen.get("BM_OpenNote", "open_ms"), 0, DASH, screen),
        ("note screen, the same / preparing its canvas from the PNG alone", screen.get("BM_OpenNote", "ratio"), 2,
         "≤ 1.3", screen),
        ("note screen, the same ratio on one core", screenOneCore.get("BM_OpenNote", "ratio"), 2, "≤ 1.3",
         screenOneCore),
        ("note screen, a stroke's move to the frame showing it / 16.7 ms: mean",
         screen.get("BM_StrokeSegment", "of_budget"), 2, "< 1", screen),
        ("note screen, the same: 99th percentile", screen.get("BM_StrokeSegment", "p99_of_budget"), 2, "< 1", screen),
        ("note screen, a stroke's move / one whole render of the unchanged window (mean)",
         screen.get("BM_StrokeSegment", "ratio"), 2, "≤ 2", screen),
    ]
    for what, value, digits, aim, r in rows:
        print(f"| {what} | {figure(value, digits)} | {aim} | {r.command} |")


def screens(runs):
    export, style, grid, preview, previewOneCore = runs
    print("| measure | compared with | ratio | aim | made by |")
    print("|---|---|---|---|---|")
    formats = ["JPEG", "PNG", "TIFF", "PDF", "black-and-white PDF"]
    for number, name in enumerate(formats):
        exporting, encoding = export.get(f"BM_Export/{number}"), export.get(f"BM_EncodeBaseline/{number}")
        print(f"| exporting the A4 page at 300 dpi as {name}: {figure(exporting)} ms | the same pixels encoded alone: "
              f"{figure(encoding)} ms | {ratio(exporting, encoding)} | ≤ 3 | {export.command} |")
    print(f"| a move of a style panel's slider to the page drawn again: "
          f"{figure(style.get('BM_DustSliderMoveToRenderedPage'), 1)} ms | a 60 Hz frame: 16.7 ms | "
          f"{figure(style.get('BM_DustSliderMoveToRenderedPage', 'frames'), 2)} frames | ≤ 1 frame | {style.command} |")
    picker, plain = grid.get("BM_PickerGridScroll", "frame_ms"), grid.get("BM_PlainCellsScroll", "frame_ms")
    print(f"| the photo picker's grid scrolled: {figure(picker, 2)} ms a frame | plain cells in the same collection "
          f"view: {figure(plain, 2)} ms | {ratio(picker, plain)} | ≤ 1.5 | {grid.command} |")
    for r, cores in ((preview, "all cores"), (previewOneCore, "one core")):
        step = r.get("BM_BrightnessStep")
        print(f"| a brightness step on the preparation screen's 12-megapixel preview, {cores}: {figure(step)} ms | "
              f"the delay before a brightness change is cached: 300 ms | {ratio(step, 300)} | ≤ 1 | {r.command} |")


def main(arguments):
    table, rest = arguments[0], arguments[1:]
    if table == "stages":
        stages(*rest)
    elif table == "store":
        store(*rest)
    elif table == "ink":
        ink(*rest)
    elif table == "search":
        search(*rest)
    elif table in ("archive", "listings", "frames", "screens"):
        globals()[table](runsOf(rest))
    else:
        sys.exit(f"no table {table}")


if __name__ == "__main__":
    main(sys.argv[1:])
