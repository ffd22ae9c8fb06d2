#!/usr/bin/env python3
"""Compiles res/strings.tsv (id TAB text, C escapes allowed in text) into a sorted C++ table."""
import sys

def main(src, dst):
    rows = {}
    with open(src, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            sid, sep, text = line.partition("\t")
            if not sep or not sid.strip().isdigit():
                sys.exit(f"{src}:{n}: expected 'id<TAB>text'")
            i = int(sid)
            if i in rows:
                sys.exit(f"{src}:{n}: string {i} given twice")
            rows[i] = text
    out = ["// Generated from res/strings.tsv; do not edit.", "#include \"app/ResStrings.h\"",
           "namespace resstrings_detail {", "const ResEntry kTable[] = {"]
    for i in sorted(rows):
        t = rows[i].replace('"', '\\"')
        out.append(f'    {{{i}, "{t}"}},')
    out += ["};", f"const unsigned kCount = {len(rows)};", "}", ""]
    with open(dst, "w", encoding="utf-8") as f:
        f.write("\n".join(out))

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
