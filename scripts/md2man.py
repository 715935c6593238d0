#!/usr/bin/env python3
"""Makes a manual page from a manual in Markdown, so that the two are one text.

    md2man.py IN.md OUT.1 NAME SECTION SOURCE

Takes the Markdown the project's manuals use: a title line (`# NAME`), a
first paragraph of the form "NAME — what it does" (the page's NAME line),
`##` and `###` headings, paragraphs (those before the first `##` are
notes for the Markdown reader and are left out), `- ` lists, fenced code and tables.
A table becomes a list tagged by its first column; with more than two
columns each further cell is named by its header. Inline code and bold
print in bold, emphasis in italics, and a link keeps its text only.
"""
import re
import sys


def escape(text):
    """Roff-safe text: backslashes shown as such, no line read as a request."""
    text = text.replace("\\", "\\e")
    return re.sub(r"^([.'])", r"\\&\1", text, flags=re.M)


def inline(text):
    out = []
    # Code spans first: nothing inside them is Markdown.
    for i, part in enumerate(re.split(r"(`[^`]*`)", text)):
        if i % 2:
            out.append("\\fB" + escape(part[1:-1]).replace("-", "\\-") + "\\fR")
            continue
        part = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", part)
        part = escape(part)
        part = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", part)
        part = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\\fI\1\\fR", part)
        out.append(part)
    return "".join(out)


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def convert(lines, name, section, source):
    out = []
    i = 0
    title = None
    name_line = None
    started = False  # the first section has begun
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
            continue
        if line.startswith("# "):
            title = line[2:].strip()
            i += 1
            continue
        if name_line is None and title is not None and not line.startswith("#"):
            para = []
            while i < len(lines) and lines[i].strip():
                para.append(lines[i].strip())
                i += 1
            name_line = " ".join(para)
            subject, _, what = name_line.partition(" — ")
            out.append(".SH NAME")
            out.append(escape(subject) + " \\- " + inline(what))
            continue
        if line.startswith("## "):
            out.append(".SH " + escape(line[3:].strip().upper()))
            started = True
            i += 1
            continue
        if line.startswith("### "):
            out.append(".SS " + inline(line[4:].strip()))
            started = True
            i += 1
            continue
        if line.startswith("```"):
            i += 1
            block = []
            while i < len(lines) and not lines[i].startswith("```"):
                block.append(lines[i])
                i += 1
            i += 1
            out += [".PP", ".RS 4", ".nf"] + [escape(b) if b else "" for b in block] + [".fi", ".RE"]
            continue
        if line.startswith("|"):
            head = cells(line)
            i += 2  # the header and the |---| line
            while i < len(lines) and lines[i].startswith("|"):
                row = cells(lines[i])
                out += [".TP", inline(row[0])]
                if len(row) == 2:
                    out.append(inline(row[1]))
                else:
                    out.append(".br\n".join("\\fI%s:\\fR %s\n" % (inline(h), inline(c))
                                            for h, c in zip(head[1:], row[1:])).rstrip("\n"))
                i += 1
            continue
        if line.startswith("- "):
            while i < len(lines) and lines[i].startswith("- "):
                item = [lines[i][2:].strip()]
                i += 1
                while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                    item.append(lines[i].strip())
                    i += 1
                out += [".IP \\(bu 2", inline(" ".join(item))]
            continue
        para = []
        while i < len(lines) and lines[i].strip() and not re.match(r"(#|```|\||- )", lines[i]):
            para.append(lines[i].strip())
            i += 1
        # Between the NAME line and the first section: notes on the Markdown file.
        if started:
            out += [".PP", inline(" ".join(para))]
    head = '.TH %s %s "" "%s" "User Commands"' % (name.upper(), section, source)
    # Names and options are not to be broken at a hyphen the formatter adds.
    return "\n".join([head, ".nh"] + out) + "\n"


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    src, dst, name, section, source = sys.argv[1:]
    with open(src, encoding="utf-8") as f:
        page = convert(f.read().split("\n"), name, section, source)
    with open(dst, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
