#!/usr/bin/env python3
"""Doxygen's input filter for the public headers.

The headers write their comments with //; Doxygen takes /// before a member (and ///< after one) as its
documentation. One comment often documents a run of declarations that follow it without a blank line
(ReadCoils, ReadDiscreteInputs, ReadHoldingRegisters, ...): such a run becomes a member group, and
DISTRIBUTE_GROUP_DOC gives every member of it the comment's text.
"""
import re
import sys

COMMENT = re.compile(r"^(\s*)//(?: (.*))?$")
TRAILING = re.compile(r"([;,{}])\s*// ")
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:")
# Destructors and defaulted or deleted members, which the comment before them does not describe.
SPECIAL = re.compile(r"^(virtual\s+)?~\w+\s*\(|= *(default|delete)\b")
OPENING = re.compile(r"(class|struct|enum|union|namespace|template)\b")


def statement_end(line, depth):
    """Tells whether a declaration line ends a statement, and the bracket depth after it. A statement ends with
    ';' or a one-line body '}' at depth 0, a macro with its line; None stands for a line that cannot be part of
    a group (a class other than a one-line enumeration, an enumerator, the opening or end of a body, another
    preprocessor line, a destructor, a defaulted or deleted member)."""
    code = line.split("//", 1)[0].rstrip()
    stripped = code.strip()
    if stripped.startswith("#define"):
        return True, depth
    one_line_type = OPENING.match(stripped) and stripped.endswith("};")
    if depth == 0 and not one_line_type and (OPENING.match(stripped) or stripped.startswith(("#", "{", "}"))
                                              or SPECIAL.search(stripped)):
        return None, depth
    for opening, closing in ("()", "[]", "{}"):
        depth += code.count(opening) - code.count(closing)
    if depth > 0:
        return False, depth
    if code.endswith(";") or code.endswith("}"):
        return True, depth
    if code.endswith(","):
        return None, depth
    return False, depth


def groups(lines):
    """Yields (first, last) line indexes of each comment block followed by two or more declarations."""
    i = 0
    while i < len(lines):
        if not COMMENT.match(lines[i]):
            i += 1
            continue
        first = i
        while i < len(lines) and COMMENT.match(lines[i]):
            i += 1
        statements, depth, last = 0, 0, None
        j = i
        while j < len(lines):
            line = lines[j]
            if not line.strip() or COMMENT.match(line) or ACCESS.match(line):
                break
            ended, depth = statement_end(line, depth)
            if ended is None:
                break
            if ended:
                statements += 1
                last = j
            j += 1
        if statements >= 2:
            yield first, last
        i = max(j, i)


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        lines = source.read().split("\n")
    opening, closing = set(), set()
    for first, last in groups(lines):
        opening.add(first)
        closing.add(last)
    out = []
    for index, line in enumerate(lines):
        match = COMMENT.match(line)
        if match:
            line = f"{match.group(1)}/// {match.group(2) or ''}".rstrip()
        else:
            line = TRAILING.sub(r"\1 ///< ", line)
        if index in opening:
            out.append("///@{")
        out.append(line)
        if index in closing:
            out.append("///@}")
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
