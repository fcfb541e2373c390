#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every text of the console has its English.

lupdate collects the texts of the sources into a copy of the .ts file, as the
update_translations target would; each must have a finished translation there. Then
every Chinese string in the console's sources must be such a text: one that is not
marked for translation would show in Chinese in the English console.

Usage: check_translations.py LUPDATE TS_FILE SOURCE_DIR TEXT_SOURCE...
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# Chinese strings that are no text of the window: the name of the window's font.
NOT_TEXTS = {"宋体"}

HAN = re.compile(r"[\u4e00-\u9fff]")
# A C++ string literal; escapes are kept as written.
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def unescaped(literal):
    return literal.replace("\\r", "\r").replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")


def source_text(message):
    """The source of a .ts message, its <byte value="xd"/> elements as CR."""
    source = message.find("source")
    text = source.text or ""
    for byte in source:
        text += chr(int(byte.get("value")[1:], 16)) + (byte.tail or "")
    return text


def untranslated(ts_file):
    """The (context, source) pairs of the .ts without a finished translation, and all sources."""
    missing, sources = [], set()
    for context in ET.parse(ts_file).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            text = source_text(message)
            sources.add(text)
            translation = message.find("translation")
            if translation is None or translation.get("type") in ("unfinished", "vanished", "obsolete") \
                    or not "".join(translation.itertext()):
                missing.append((name, text))
    return missing, sources


def chinese_literals(source_dir):
    """(file, line, text) for each string literal with Chinese in it, comments left out."""
    for path in sorted(pathlib.Path(source_dir).rglob("*")):
        if path.suffix not in (".cpp", ".h", ".in"):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            code = line.split("//", 1)[0] if not line.lstrip().startswith("//") else ""
            for literal in LITERAL.findall(code):
                if HAN.search(literal):
                    yield path.relative_to(source_dir), number, unescaped(literal)


def main(lupdate, ts_file, source_dir, *text_sources):
    failures = []
    with tempfile.TemporaryDirectory() as work:
        copy = pathlib.Path(work) / pathlib.Path(ts_file).name
        shutil.copy(ts_file, copy)
        subprocess.run([lupdate, *text_sources, "-ts", str(copy), "-no-obsolete", "-locations", "none",
                        "-source-language", "zh_CN", "-target-language", "en"],
                       check=True, stdout=subprocess.DEVNULL)
        missing, sources = untranslated(copy)
    for context, text in missing:
        failures.append(f"no English for {text!r} ({context}) in {ts_file}")
    for path, number, text in chinese_literals(source_dir):
        if text not in sources and text not in NOT_TEXTS:
            failures.append(f"{path}:{number}: {text!r} is not marked for translation")
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        return 1
    print(f"{len(sources)} texts, each with its English")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
