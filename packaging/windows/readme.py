#!/usr/bin/env python3
"""Writes the README.txt of the Windows packages: packaging/windows/README.txt.in with each line
"@README.md: NAME@" replaced by the part of README.md between "<!-- README.txt: NAME -->" and
"<!-- README.txt: end -->", as plain text (no backticks, no emphasis), so that the text both
READMEs share is kept once. Lines end in CR LF.

    readme.py SOURCE_DIR VERSION ARCH OUTPUT
"""
import re
import sys

source, version, arch, output = sys.argv[1:5]

with open(f"{source}/README.md", encoding="utf-8") as f:
    readme = f.read()
parts = dict(re.findall(r"^<!-- README\.txt: (\w+) -->\n(.*?)^<!-- README\.txt: end -->$",
                        readme, re.M | re.S))


def plain(text):
    text = text.replace("`", "")
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", text, flags=re.S)
    return text.strip("\n")


def part(match):
    name = match.group(1)
    if name not in parts:
        sys.exit(f"readme.py: README.md has no part '{name}' (<!-- README.txt: {name} -->)")
    return plain(parts[name])


with open(f"{source}/packaging/windows/README.txt.in", encoding="utf-8") as f:
    text = f.read()
text = re.sub(r"^@README\.md: (\w+)@$", part, text, flags=re.M)
text = text.replace("@VERSION@", version).replace("@ARCH@", arch)
with open(output, "w", encoding="utf-8", newline="\r\n") as f:
    f.write(text)
