#!/usr/bin/env python3
"""Compiles res/strings.tsv into a sorted C++ table and a header of the strings' names.

A row is `id<TAB>name<TAB>text` (a row of `id<TAB>text` has no name yet); C escapes are allowed in
the text. Usage: genstrings.py strings.tsv table.cpp ids.h
"""
import re
import sys

NAME = re.compile(r"IDS_[A-Z0-9_]+")


def main(src, table, header):
    rows, names = {}, {}
    with open(src, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            sid, sep, rest = line.partition("\t")
            if not sep or not sid.strip().isdigit():
                sys.exit(f"{src}:{n}: expected 'id<TAB>name<TAB>text'")
            i = int(sid)
            if i in rows:
                sys.exit(f"{src}:{n}: string {i} given twice")
            name, sep, text = rest.partition("\t")
            if sep and NAME.fullmatch(name):
                if name in names:
                    sys.exit(f"{src}:{n}: name {name} given twice (also string {names[name]})")
                names[name] = i
            else:
                text = rest
            rows[i] = text
    out = ["// Generated from res/strings.tsv; do not edit.", "#include \"app/ResStrings.h\"",
           "namespace resstrings_detail {", "const ResEntry kTable[] = {"]
    for i in sorted(rows):
        t = rows[i].replace('"', '\\"')
        out.append(f'    {{{i}, "{t}"}},')
    out += ["};", f"const unsigned kCount = {len(rows)};", "}", ""]
    with open(table, "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    ids = ["#pragma once", "// Generated from res/strings.tsv; do not edit. The names of the numbered strings.",
           "enum EResStringId : int {"]
    for name, i in sorted(names.items(), key=lambda e: e[1]):
        ids.append(f"    {name} = {i},")
    ids += ["};", ""]
    text = "\n".join(ids)
    # Rewritten only when it changed, so that a text edit does not rebuild every user of the names.
    try:
        with open(header, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(header, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
