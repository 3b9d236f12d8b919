#!/usr/bin/env python3
"""Fails on a Latin word in a user-facing string of the QML sources.

The interface speaks Chinese. A user-facing string is a literal given to a text property (text,
title, label, placeholderText, ...), an element of an options or model list, or an argument of
qsTr(); literals compared with (===, !==) or passed to a function are keys, not texts. A word is
a run of two or more Latin letters; units, symbols, format names and acronyms an instrument user
reads as they are are allowed by the list below.

Usage: ui_language_check.py QML_DIR [QML_DIR ...]
"""
import pathlib
import re
import sys

USER_PROPERTIES = (
    "text", "title", "label", "placeholderText", "placeholder", "hint", "subtitle", "message",
    "description", "tooltip", "toolTip", "caption", "emptyText", "unitText", "suffix", "prefix",
    "heading", "detail", "noticeText", "errorText", "statusText", "summary", "confirmText",
    "cancelText", "options", "displayText", "sectionTitle", "buttonText", "actionText",
)
LIST_PROPERTIES = ("options", "model")

ALLOWED = set("""
keV eV kV nA pA mA cps kcps ms us ns mm um nm px Hz kHz MHz dpi DPI KB MB GB mrad deg bit Byte
SEM EDS ROI PDF HTML CSV TIFF TIF PNG JPG JPEG BMP SVG EMSA MSA XML JSON BIN ZAF FWHM OCR ICR ADC DAC
DSP FPGA SDD CdTe CZT HPGe TCP IP ID UTC SNIP TYX Word Excel CPU USB OK cm BSE NIST FP Fano Kramers
Arial Letter PELMAR TruMap IC OC
Li Be Na Mg Al Si Cl Ar Ca Sc Ti Cr Mn Fe Co Ni Cu Zn Ga Ge As Se Br Kr Rb Sr Zr Nb Mo Tc Ru Rh Pd
Ag Cd In Sn Sb Te Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta Re Os Ir Pt Au Hg Tl
Pb Bi Po At Rn Fr Ra Ac Th Pa Np Pu Am Cm Bk Cf Es Fm Md No Lr He Ne
""".split())

# The names of the electronics' command words and fields, shown on the service panels beside their
# Chinese names so that they can be matched with the device's protocol.
DEVICE_SYMBOLS = set("""
protocol16 protocol32 sampleParam initCfgParam trapeziumParam pgFieldAdjParam capSwitch appSessionId
iPara slot low high fs rotX rotY shiftX shiftY gainX gainY reverseX reverseY redFactorDac startX
startY endX endY step waveMask uint PG DAC ADC MAX AD OUT Fs
""".split())

PROPERTY = re.compile(r"(?<![\w.])(?:ToolTip\.)?(" + "|".join(USER_PROPERTIES + LIST_PROPERTIES) + r")\s*:(?!:)")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"|\'((?:[^\'\\]|\\.)*)\'')
QSTR = re.compile(r'qsTr\(\s*"((?:[^"\\]|\\.)*)"')
WORD = re.compile(r"[A-Za-z][A-Za-z0-9]*")
COMPARISON = re.compile(r"(===|!==|==|!=)\s*$")
COMPARED = re.compile(r"^\s*(===|!==|==|!=)")


def strip_comment(line):
    """The line without a // comment that is not inside a string literal."""
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 1
            elif c == quote:
                quote = None
        elif c in "\"'":
            quote = c
        elif line.startswith("//", i):
            return line[:i]
        i += 1
    return line


def user_literals(expression, is_list):
    """The literals of a property's expression that reach the screen as they are: at its top
    level (the branches of a ?: and the parts of a +), or the elements of a list property."""
    found = []
    depth = 0  # (), [] and {}; a list's own brackets count as its top level
    top = 1 if is_list else 0
    pos = 0
    while pos < len(expression):
        c = expression[pos]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < top:
                break
        elif c in ",;" and depth == 0:
            break
        elif c in "\"'":
            m = STRING.match(expression, pos)
            if not m:
                break
            value = m.group(1) if m.group(1) is not None else m.group(2)
            before, after = expression[:pos], expression[m.end():]
            keyed = COMPARISON.search(before) or COMPARED.match(after)
            opened = is_list and expression[:pos].lstrip().startswith("[")
            if depth == top and not keyed and (opened or not is_list):
                found.append(value)
            pos = m.end()
            continue
        pos += 1
    return found


def latin_words(text):
    # Placeholders, hex numbers and escapes (\n, \u2026, \u{1F5C2}).
    text = re.sub(r"%\d|0x[0-9A-Fa-f]+|\\u\{[0-9A-Fa-f]+\}|\\u[0-9A-Fa-f]{4}|\\[nt]", " ", text)
    text = re.sub(r"[\w-]*\.(xml|json|pdf|html|docx|csv|msa|emsa|png|jpg|tif|tiff|bmp|txt)\b", " ", text)
    words = []
    for word in WORD.findall(text):
        letters = word.rstrip("0123456789")
        if len(letters) < 2 or re.fullmatch(r"[A-Z][0-9]+", word):
            continue  # one letter with or without digits: axes, symbols, coefficients (c0, A12)
        if word in ALLOWED or letters in ALLOWED or word in DEVICE_SYMBOLS or letters in DEVICE_SYMBOLS:
            continue
        words.append(word)
    return words


def check_lines(path, lines):
    problems = []
    for number, raw in enumerate(lines, 1):
        line = strip_comment(raw)
        texts = [m.group(1) for m in QSTR.finditer(line)]
        for m in PROPERTY.finditer(line):
            texts += user_literals(line[m.end():], m.group(1) in LIST_PROPERTIES)
        for text in texts:
            if text.startswith("#") or text.startswith("qml-") or "/" in text and " " not in text \
                    or re.fullmatch(r"[a-z]+(?:[A-Z][a-z0-9]*)+", text):
                continue  # colours, object names, paths and URLs, camelCase keys
            for word in latin_words(text):
                problems.append(f"{path}:{number}: \"{word}\" in \"{text}\"")
    return problems


def check_file(path):
    return check_lines(path, path.read_text(encoding="utf-8").splitlines())


# The checker on lines it must flag and lines it must pass, run before the sources.
SELF_CHECK = [
    ('text: "实时谱图（Live Spectrum）"', ["Live", "Spectrum"]),
    ('label: "镀膜"; options: ["UNKNOWN", "NO", "YES"]', ["UNKNOWN", "NO", "YES"]),
    ('title: running ? "采集中" : "transport open failed"', ["transport", "open", "failed"]),
    ('ToolTip.text: qsTr("Reset zoom")', ["Reset", "zoom"]),
    ('text: "能量 / keV · 计数 cps · Fe Kα · ROI 12 · PDF (.pdf) · 0xA001"', []),
    ('text: mode === "interpolated" ? "插值" : root.label("raw")', []),
    ('objectName: "qml-footer-status"; text: "协议"  // "Protocol" in a comment', []),
    ('readonly property var keys: ({ text: "imageShowTextLayer" })', []),
]


def self_check():
    failures = []
    for line, expected in SELF_CHECK:
        found = [p.split('"')[1] for p in check_lines("self", [line])]
        if found != expected:
            failures.append(f"self-check: {line!r} gave {found}, expected {expected}")
    return failures


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = self_check()
    files = 0
    for folder in argv[1:]:
        for path in sorted(pathlib.Path(folder).rglob("*.qml")):
            files += 1
            problems += check_file(path)
    if files == 0:
        print("no QML files found", file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    print(f"{files} QML files, {len(problems)} Latin words in user-facing strings")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
