#!/usr/bin/env python3
"""Reads the blocks scripts/bench-report wrote into docs/performance.md and prints one Markdown table of every measure
that has an aim there: the measure, its figure, the aim, whether the figure meets it, the highest load average
seen while its block was measured, and the block it comes from with the date and commit that block was made at. A
figure measured while the load stood above the machine's cores says more about the other work than about the code:
it gets no verdict ("loaded"), and the count of aims met leaves it out.

Usage: bench-report-aims.py DOCUMENT

Where a block's tables carry aims:
- a column headed "aim" holds each row's aim for the figure in the column just left of it;
- a column headed "aim: ..." (as "aim: every keystroke") holds each row's aim for every column between the first and
  it;
- a column whose header ends in "(aim X)" carries the aim X for its own cells; X may name another column ("above the
  best peer's F"), whose cell in the same row is then the bound;
- in the text of a block, "FIGURE (aim X)" gives the aim of the figure just before it.
A row whose figure or aim is "–" (none) has no aim to meet and is left out.

Figures are numbers, with or without a unit, or several of them ("0.91 / 1.94", a median and a worst; "2.6–3.4", a
range). Aims are "≤ 3", "< 1", "≥ 96 %", "≤ 1 frame", "under 1,000 ms", a bare number (exactly that), a range
("0.9–1.1", "between 0.9 and 1.1") or several joined by " / " ("≤ 8 / ≤ 16 ms"): one aim is met when every part of
the figure meets it, several when each part meets its own. Anything else cannot be judged here: "see the block".
"""
import re
import sys

DASH = "–"
NONE = {"", DASH, "-", "—", "none", "n/a"}
NUMBER = r"[-+]?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?|[-+]?\.\d+"
# A unit after a number: letters and the words after them ("ms", "frames", "bytes per source pixel"), %, × or x.
UNIT = r"(?:%|×|x\b|[A-Za-zµ][A-Za-zµ' ]*)?"
RANGE = re.compile(rf"^(?:between\s+)?({NUMBER})\s*{UNIT}\s*(?:–|—|-|to|and)\s*({NUMBER})\s*{UNIT}$")
# Comparison words as the tables write them, longest first so "at most" is not read as "most".
WORDS = [("less than or equal to", "≤"), ("no more than", "≤"), ("not more than", "≤"), ("at most", "≤"),
         ("up to", "≤"), ("no less than", "≥"), ("at least", "≥"), ("more than", ">"), ("less than", "<"),
         ("under", "<"), ("below", "<"), ("over", ">"), ("above", ">"), ("<=", "≤"), (">=", "≥"), ("=<", "≤"),
         ("=>", "≥"), ("==", "=")]


def comparisonSign(text):
    """The text with a leading comparison word written as its sign: "under 1,000 ms" → "< 1,000 ms"."""
    for word, sign in WORDS:
        if re.match(re.escape(word) + (r"(?!\w)" if word[-1].isalpha() else ""), text, re.IGNORECASE):
            return sign + " " + text[len(word):].strip()
    return text


COMPARED = re.compile(rf"^(≤|<|≥|>|=)?\s*({NUMBER})\s*{UNIT}$")


def number(text):
    return float(text.replace(",", ""))


def parts(text):
    """The text split at " / " (a median and a worst, or one aim per figure)."""
    return [p.strip() for p in re.split(r"\s+/\s+", text.strip())]


def parseFigure(text):
    """The numbers of a figure's cell, or None when it holds none it can be judged by: "3.48 frames" → [3.48],
    "0.91 / 1.94" → [0.91, 1.94], "2.6–3.4 ms" → [2.6, 3.4], "–" → None."""
    text = text.strip().strip("*").strip()
    if text.lower() in NONE:
        return None
    found = []
    for part in parts(text):
        part = part.lstrip("~≈ ")
        span = RANGE.match(part)
        single = re.match(rf"^({NUMBER})\s*{UNIT}$", part)
        if span:
            found += [number(span.group(1)), number(span.group(2))]
        elif single:
            found.append(number(single.group(1)))
        else:
            return None
    return found


def parseAim(text):
    """The conditions of an aim, one per part: (operator, bound) with the operators ≤ < ≥ > =, or ("range", low,
    high); None when the aim cannot be read."""
    text = text.strip()
    if text.lower() in NONE:
        return None
    conditions = []
    for part in parts(text):
        # A note after the bound ("> 85.6 (the best peer's F)") does not change it.
        part = re.sub(r"\s*\([^()]*\)$", "", part)
        part = comparisonSign(part)
        span = RANGE.match(part)
        compared = COMPARED.match(part)
        if span and not compared:
            low, high = sorted((number(span.group(1)), number(span.group(2))))
            conditions.append(("range", low, high))
        elif compared:
            conditions.append((compared.group(1) or "=", number(compared.group(2))))
        else:
            return None
    return conditions


def meets(value, condition):
    operator, bound = condition[0], condition[1]
    if operator == "range":
        return bound <= value <= condition[2]
    return {"≤": value <= bound, "<": value < bound, "≥": value >= bound, ">": value > bound,
            "=": value == bound}[operator]


def judge(figureText, aimText):
    """"met", "not met" or "see the block" (when the figure or the aim cannot be read, or their parts do not pair)."""
    figures, conditions = parseFigure(figureText), parseAim(aimText)
    if not figures or not conditions:
        return "see the block"
    if len(conditions) == 1:
        pairs = [(value, conditions[0]) for value in figures]
    elif len(conditions) == len(figures):
        pairs = list(zip(figures, conditions))
    else:
        return "see the block"
    return "met" if all(meets(value, condition) for value, condition in pairs) else "not met"


# --- Reading the document ----------------------------------------------------------------------------------------


def cells(line):
    """A table row's cells; a pipe escaped inside a cell (a command's "\\|") does not split it."""
    inner = line.strip()
    inner = inner[1:] if inner.startswith("|") else inner
    inner = inner[:-1] if inner.endswith("|") and not inner.endswith("\\|") else inner
    return [c.strip() for c in re.split(r"(?<!\\)\|", inner)]


def blocks(lines):
    """The document's report blocks in order: (name, lines between the markers); the road's block has no name of its
    own in its markers, and the table of aims itself is not one of them."""
    found, name, body = [], None, []
    for line in lines:
        begin = re.fullmatch(r"<!-- bench-report(?: (\w+))?: begin -->", line.strip())
        end = re.fullmatch(r"<!-- bench-report(?: (\w+))?: end -->", line.strip())
        if begin:
            name, body = begin.group(1) or "road", []
        elif end and name is not None:
            if name != "aims":
                found.append((name, body))
            name = None
        elif name is not None:
            body.append(line)
    return found


def provenance(body):
    """"DATE at COMMIT" from the block's "Made by ..." line, or "–" when it has none."""
    for line in body:
        made = re.search(r"\bon (\d{4}-\d\d-\d\d \d\d:\d\d UTC) at (\S+(?: with uncommitted changes)?):", line)
        if made:
            return f"{made.group(1)}, {made.group(2)}"
    return DASH


LOADS = re.compile(r"\b(\d+) cores, load average ([\d.]+) [\d.]+ [\d.]+ before and ([\d.]+) [\d.]+ [\d.]+ after"
                   r"(?:, at most ([\d.]+) during)?")


def load(body):
    """(the highest one-minute load average the block's "Made by ..." line names, before, after or during its run;
    the machine's cores), or None when the line names neither."""
    for line in body:
        found = LOADS.search(line)
        if found:
            loads = [float(v) for v in found.group(2, 3, 4) if v is not None]
            return max(loads), int(found.group(1))
    return None


def tables(body):
    """The block's tables as (header, rows), and its lines of text outside them."""
    found, text, current = [], [], None
    for line in body:
        if line.lstrip().startswith("|"):
            row = cells(line)
            if current is None:
                current = (row, [])
                found.append(current)
            elif not all(re.fullmatch(r":?-+:?", c) for c in row if c):
                current[1].append(row)
        else:
            current = None
            text.append(line)
    return found, text


HEADER_AIM = re.compile(r"^(.*?)\s*\(aim:?\s+([^()]*)\)\s*$")


def resolved(aim, header, row):
    """The aim with a named column's cell as its bound: "above the best peer's F" → "> 85.6 (the best peer's F)".
    An aim that names no column comes back as it is."""
    signed = comparisonSign(aim)
    sign, _, named = signed.partition(" ")
    if signed == aim or re.match(NUMBER, named):
        return aim
    for i, title in enumerate(header):
        if i < len(row) and title.lower().startswith(named.lower()):
            return f"{sign} {row[i]} ({named})"
    return aim


def measureName(header, row, column):
    """What a column's cell measures in a row: "Dropbox: listing / reload", "ratio (10,000 notes)"."""
    title = HEADER_AIM.sub(r"\1", header[column]).strip()
    first, firstTitle = row[0], header[0]
    if re.match(r"\d", first):
        return f"{title} ({first} {firstTitle})"
    return f"{first}: {title}"


def aimsOfTable(header, rows):
    """(measure, figure, aim) for every cell of the table that has an aim."""
    found = []
    lowered = [h.lower() for h in header]
    compared = lowered.index("compared with") if "compared with" in lowered else None
    for row in rows:
        if len(row) != len(header):
            continue
        for column, title in enumerate(lowered):
            if title == "aim" and column > 0:
                measure = row[0] if compared is None else f"{row[0]} / {row[compared]}"
                found.append((measure, row[column - 1], row[column]))
            elif title.startswith("aim:"):
                for figure in range(1, column):
                    found.append((measureName(header, row, figure), row[figure], row[column]))
            else:
                inHeader = HEADER_AIM.match(header[column])
                if inHeader and column > 0:
                    aim = resolved(inHeader.group(2), header, row)
                    found.append((measureName(header, row, column), row[column], aim))
    return found


def aimsOfText(text):
    """(measure, figure, aim) for every "FIGURE (aim X)" in the block's text: the measure is the clause that ends in
    the figure, the figure its last number with the unit after it."""
    found = []
    for line in text:
        for clause in re.split(r";\s*", line):
            for aim in re.finditer(r"\(aim:?\s+([^()]*)\)", clause):
                before = clause[:aim.start()].rstrip()
                figure = re.search(rf"({NUMBER})(\s*{UNIT})$", before)
                if figure:
                    found.append((before.strip(), figure.group(0).strip(), aim.group(1).strip()))
    return found


LOADED = "loaded"


def aims(lines):
    """The rows of the table of aims: (measure, figure, aim, verdict, load, block, made at). The load is the highest
    the block saw, "–" when its line names none; above the machine's cores the verdict is "loaded"."""
    rows = []
    for name, body in blocks(lines):
        made = provenance(body)
        seen = load(body)
        overloaded = seen is not None and seen[0] > seen[1]
        loadText = DASH if seen is None else f"{seen[0]:.2f}" + (f" (above {seen[1]} cores)" if overloaded else "")
        tablesFound, text = tables(body)
        found = [a for header, rowsFound in tablesFound for a in aimsOfTable(header, rowsFound)]
        found += aimsOfText(text)
        for measure, figure, aim in found:
            if figure.strip().lower() in NONE or aim.strip().lower() in NONE:
                continue
            verdict = LOADED if overloaded else judge(figure, aim)
            rows.append((measure, figure, aim, verdict, loadText, name, made))
    return rows


def table(lines):
    rows = aims(lines)
    out = ["| measure | figure | aim | met? | highest load | block | block made on, at |",
           "|---|---|---|---|---|---|---|"]
    for measure, figure, aim, verdict, loadText, name, made in rows:
        out.append(f"| {measure} | {figure} | {aim} | {verdict} | {loadText} | {name} | {made} |")
    met = sum(1 for row in rows if row[3] == "met")
    loaded = sum(1 for row in rows if row[3] == LOADED)
    judged = len(rows) - loaded
    out.append("")
    summary = f"{met} of {judged} aims met."
    if loaded:
        summary += (f" {loaded} more not judged: their blocks were measured while the load average stood above the"
                    " machine's cores; run those sections again on a quieter machine.")
    out.append(summary)
    return out


def main(arguments):
    if len(arguments) != 1:
        sys.exit("usage: bench-report-aims.py DOCUMENT")
    print("\n".join(table(open(arguments[0], encoding="utf-8").read().split("\n"))))


if __name__ == "__main__":
    main(sys.argv[1:])
