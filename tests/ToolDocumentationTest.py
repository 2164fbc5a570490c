#!/usr/bin/env python3
"""The brevio tool's manual page and bash completion name the same commands and, for each command, the same
options as the tool's own --help, and the completion offers the values of the options that take a word from
a list.

Usage: ToolDocumentationTest.py BREVIO MAN_PAGE COMPLETION_SCRIPT
Prints each difference and fails when there is one.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")


def help_text(brevio, *command):
    return subprocess.run([brevio, *command, "--help"], check=True, capture_output=True, text=True).stdout


def help_commands(text):
    """The command names listed under "Subcommands:" in the top-level help."""
    section = text.split("Subcommands:", 1)[1]
    return {match.group(1) for match in re.finditer(r"^  (\S+)", section, re.M)}


def help_options(text):
    """The option names in the first column of a command's help ("-h,--help", "--mode TEXT ...")."""
    section = text.split("Options:", 1)[1]
    names = set()
    for match in re.finditer(r"^ {1,4}(-\S+)", section, re.M):
        names.update(OPTION.findall(match.group(1)))
    return names


def man_sections(page):
    """The page's options by section (.SH) and command (.SS): each .TP's tag line names one or two options;
    a command's "Takes the X OPTIONS, the Y OPTIONS" adds those sections' options."""
    page = page.replace("\\-", "-")
    sections, commands = {}, {}
    current = None
    lines = page.split("\n")
    for index, line in enumerate(lines):
        if line.startswith(".SH "):
            current = sections.setdefault(line[4:].strip('"'), set())
        elif line.startswith(".SS "):
            name = line[4:].strip('"').split()[0]
            current = commands.setdefault(name, set())
        elif line.startswith("Takes the ") and current is not None:
            for section in re.findall(r"([A-Z]+ OPTIONS)", line):
                current.update(sections[section])
        elif line == ".TP" and current is not None:
            current.update(OPTION.findall(lines[index + 1]))
    return sections, commands


def complete(script, *words):
    """What the completion offers for the words typed so far, the last one being completed."""
    program = (
        f'source "{script}"; COMP_WORDS=(brevio {" ".join(repr(w) for w in words)}); '
        f"COMP_CWORD={len(words)}; _brevio; printf '%s\\n' \"${{COMPREPLY[@]}}\""
    )
    result = subprocess.run(["bash", "-c", program], check=True, capture_output=True, text=True)
    return {word for word in result.stdout.split("\n") if word}


def main():
    brevio, man_page, script = sys.argv[1:4]
    problems = []

    def compare(what, expected, actual):
        if expected != actual:
            missing, extra = sorted(expected - actual), sorted(actual - expected)
            problems.append(f"{what}: missing {missing}, not in --help {extra}")

    top = help_text(brevio)
    commands = help_commands(top)
    with open(man_page, encoding="utf-8") as page:
        sections, man_commands = man_sections(page.read())
    compare("man page commands", commands, set(man_commands))
    compare("man page OPTIONS", help_options(top), sections.get("OPTIONS", set()))
    compare("completion of the command", commands | help_options(top) - {"-h"}, complete(script, ""))
    for command in sorted(commands):
        options = help_options(help_text(brevio, command))
        compare(f"man page {command}", options, man_commands.get(command, set()))
        compare(f"completion of {command}", options - {"-h"}, complete(script, command, "/dev/ttyS0", "-"))

    # The values of the options that take one from a list, as --help lists them ({rtu,ascii}).
    for command in sorted(commands):
        for match in re.finditer(r"^ {1,4}(--[a-z0-9-]+) \S*:\{([^}]*)\}", help_text(brevio, command), re.M):
            option, values = match.group(1), set(match.group(2).split(","))
            compare(f"completion of {command} {option}", values, complete(script, command, option, ""))

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
