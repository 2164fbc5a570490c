#!/usr/bin/env python3
"""Builds the API reference and checks that it documents every public and protected member of the public
headers (defaulted and deleted members aside), and that it shows every header as a program includes it,
<brevio/...>. Prints each member without text and each other include, and fails when there is one.

Usage: check-reference.py DOXYGEN DOXYFILE XML_DIR
"""
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path


def text(element):
    return "".join(element.itertext()).strip() if element is not None else ""


def main():
    doxygen, doxyfile, xml_dir = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    subprocess.run([doxygen, doxyfile], check=True, stdout=subprocess.DEVNULL, cwd=Path(doxyfile).parent)
    problems = []
    index = ElementTree.parse(xml_dir / "index.xml").getroot()
    for compound in index.iter("compound"):
        if compound.get("kind") not in ("class", "struct", "namespace"):
            continue
        root = ElementTree.parse(xml_dir / f"{compound.get('refid')}.xml").getroot()
        definition = root.find("compounddef")
        owner = text(definition.find("compoundname"))
        if compound.get("kind") != "namespace":
            include = text(definition.find("includes"))
            if not include.startswith("brevio/"):
                problems.append(f"{owner} is shown as included from <{include}>")
        for member in definition.iter("memberdef"):
            if member.get("prot") not in ("public", "protected"):
                continue
            declaration = text(member.find("argsstring"))
            if declaration.endswith("=delete") or declaration.endswith("=default"):
                continue
            if not (text(member.find("briefdescription")) or text(member.find("detaileddescription"))):
                problems.append(f"{owner}::{text(member.find('name'))}{declaration} has no text")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
