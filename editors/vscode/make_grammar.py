#!/usr/bin/env python3
"""Writes the TextMate grammar of vorn-asm's dialect.

The mnemonics come from cpu/opcodes.def, the rows the CPU, the assembler and the disassembler
are built from, and the assembler's aliases from asm/assembler.cpp, so the editor colours
exactly what vorn-asm takes. A line is read as vorn-asm reads it: a label in column 1 (or
`name:` indented), the operation, one operand that ends at the first blank outside a string or
character constant, then the comment field; after an operation that takes no operand the rest
of the line is comment.

Usage: make_grammar.py OPCODES_DEF ASSEMBLER_CPP OUT
"""
import json
import re
import sys

DIRECTIVES = [
    "ORG", "EQU", "SET", "FCB", "FDB", "FQB", "RMB", "RMD", "ZMB", "BSZ", "FILL", "ALIGN", "SETDP",
    "INCLUDE", "END", "OPT", "SPC", "MACRO",
]
STRING_DIRECTIVES = ["FCC", "FCS", "FCN", "FCZ"]  # a delimited string, then bytes may follow
CONDITIONALS = ["IF", "IFEQ", "IFNE", "IFGT", "IFGE", "IFLT", "IFLE", "IFDEF", "IFNDEF", "ELSE",
                "ENDC", "ENDIF"]
NO_OPERAND = ["ENDM", "PAGE", "PAG"]
NO_OPERAND_CONDITIONALS = ["ELSE", "ENDC", "ENDIF"]
TITLES = ["NAM", "TTL"]

# A macro's body may build names from its arguments and its unique suffix (loop\@).
SYMBOL = r"(?:[A-Za-z_.@?]|\\[1-9@])(?:[A-Za-z0-9_.@?$]|\\[1-9@])*"


def mnemonics(opcodes_def, assembler_cpp):
    modes = {}
    for name, mode in re.findall(r"VORN_(?:SWI_)?OP\(\s*0x[0-9A-Fa-f]+,\s*0x[0-9A-Fa-f]+,\s*(\w+),\s*(\w+)",
                                 opcodes_def):
        if mode != "PREFIX":
            modes.setdefault(name, set()).add(mode)
    aliases = re.search(r"aliases\[\]\[2\]\s*=\s*\{(.*?)\};", assembler_cpp, re.S)
    if not modes or not aliases:
        sys.exit("make_grammar.py: no opcode rows or no aliases found")
    for alias, name in re.findall(r'\{"(\w+)",\s*"(\w+)"\}', aliases.group(1)):
        modes[alias] = modes[name]
    inherent = sorted(n for n, m in modes.items() if m == {"INH"})
    with_operand = sorted(n for n, m in modes.items() if m != {"INH"})
    return inherent, with_operand


def words(names):
    # Longest first, so that LDA is not read as LD with an A left over.
    return "|".join(sorted(names, key=lambda n: (-len(n), n)))


def whole(pattern):
    # A capture's patterns run on the line up to the capture's end, from its start, where ^
    # does not hold: the word is told apart by what stands around it instead.
    return r"(?i)(?<![\w.@?$])" + pattern + r"(?![\w.@?$])"


def without_operand(names, scope):
    # An operation that takes no operand: the rest of the line is comment.
    return {"match": r"(?i)\G\s+(" + words(names) + r")(?=\s|$)(?:\s+(.*))?$",
            "captures": {"1": {"name": scope + ".vorn-asm"}, "2": {"name": "comment.line.vorn-asm"}}}


def grammar(inherent, with_operand):
    operand_text = r"""(?:"[^"]*"?|'[^'\s]{2}'|'.'?|[^\s"'])+"""
    label = {"patterns": [{"include": "#label-name"}]}
    return {
        "$schema": "https://raw.githubusercontent.com/martinring/tmlanguage/master/tmlanguage.json",
        "name": "vorn-asm",
        "scopeName": "source.asm.vorn",
        "patterns": [
            {"include": "#comment-line"},
            {"include": "#macro-definition"},
            {"include": "#statement"},
        ],
        "repository": {
            "comment-line": {
                "match": r"^\s*[*;].*$",
                "name": "comment.line.vorn-asm",
            },
            "macro-definition": {
                "match": r"(?i)^(" + SYMBOL + r")(:?)\s+(MACRO)\b(?:\s+(.*))?$",
                "captures": {
                    "1": {"name": "entity.name.function.macro.vorn-asm"},
                    "3": {"name": "keyword.control.directive.vorn-asm"},
                    "4": {"name": "comment.line.vorn-asm"},
                },
            },
            "label-name": {
                "patterns": [
                    {"match": r"\\[1-9@]", "name": "variable.parameter.macro.vorn-asm"},
                    {"match": r"@[\w.@?$]*|[A-Za-z_.][\w.$]*[@?](?![\w.@?$])",
                     "name": "entity.name.label.local.vorn-asm"},
                    {"match": r"(?:[^\\]|\\(?![1-9@]))+", "name": "entity.name.label.vorn-asm"},
                ]
            },
            # The label (or none), then the rest of the line from \G.
            "statement": {
                "begin": r"^(?:(" + SYMBOL + r")(:)?|\s+(" + SYMBOL + r")(:)(?=\s|$))?",
                "beginCaptures": {"1": label, "2": {"name": "punctuation.separator.label.vorn-asm"},
                                  "3": label, "4": {"name": "punctuation.separator.label.vorn-asm"}},
                "end": "$",
                "patterns": [
                    {"match": r"\G\s+([*;].*)$", "captures": {"1": {"name": "comment.line.vorn-asm"}}},
                    without_operand(inherent, "keyword.other.mnemonic"),
                    without_operand(NO_OPERAND, "keyword.control.directive"),
                    without_operand(NO_OPERAND_CONDITIONALS, "keyword.control.conditional"),
                    {
                        "match": r"(?i)\G\s+(" + words(TITLES) + r")(?=\s|$)\s*(.*)$",
                        "captures": {"1": {"name": "keyword.control.directive.vorn-asm"},
                                     "2": {"name": "string.unquoted.title.vorn-asm"}},
                    },
                    {
                        # IF reads its expression through blanks, up to a ';' comment.
                        "match": r"(?i)\G\s+(IF)(?=\s|$)([^;]*)(;.*)?$",
                        "captures": {"1": {"name": "keyword.control.conditional.vorn-asm"},
                                     "2": {"patterns": [{"include": "#operand"}]},
                                     "3": {"name": "comment.line.vorn-asm"}},
                    },
                    {
                        # FCC /text/,13,0: any delimiter, blanks allowed inside.
                        "match": r"(?i)\G\s+(" + words(STRING_DIRECTIVES) +
                                 r")(?=\s|$)(?:\s+(([^\s\w,])(?:(?!\3).)*\3?)(\S*))?(?:\s+(.*))?$",
                        "captures": {"1": {"name": "keyword.control.directive.vorn-asm"},
                                     "2": {"name": "string.quoted.other.vorn-asm"},
                                     "4": {"patterns": [{"include": "#operand"}]},
                                     "5": {"name": "comment.line.vorn-asm"}},
                    },
                    {
                        "match": r"\G\s+(" + SYMBOL + r"|=)(?:\s+(" + operand_text + r"))?(?:\s+(.*))?$",
                        "captures": {"1": {"patterns": [{"include": "#operation"}]},
                                     "2": {"patterns": [{"include": "#operand"}]},
                                     "3": {"name": "comment.line.vorn-asm"}},
                    },
                    {"match": r"\G\s+(.*)$", "captures": {"1": {"name": "comment.line.vorn-asm"}}},
                ],
            },
            "operation": {
                "patterns": [
                    {"match": whole("(?:" + words(with_operand) + ")"), "name": "keyword.other.mnemonic.vorn-asm"},
                    {"match": whole("(?:" + words(c for c in CONDITIONALS if c != "IF") + ")"),
                     "name": "keyword.control.conditional.vorn-asm"},
                    {"match": whole("(?:" + words(DIRECTIVES) + ")") + "|=", "name": "keyword.control.directive.vorn-asm"},
                    {"match": r".+", "name": "entity.name.function.macro.call.vorn-asm"},
                ]
            },
            "operand": {
                "patterns": [
                    {"match": r'"[^"]*"?', "name": "string.quoted.double.vorn-asm"},
                    {"match": r"'[^'\s]{2}'|'.'?", "name": "constant.character.vorn-asm"},
                    {"match": r"\\[1-9@]", "name": "variable.parameter.macro.vorn-asm"},
                    {"match": r"#", "name": "keyword.operator.immediate.vorn-asm"},
                    {"match": r"\$[0-9A-Fa-f]+[hH]?(?![\w@?])|\b0[xX][0-9A-Fa-f]+\b|\b[0-9][0-9A-Fa-f]*[hH]\b",
                     "name": "constant.numeric.hex.vorn-asm"},
                    {"match": r"%[01]+(?![\w@?])|\b[01]+[bB]\b", "name": "constant.numeric.binary.vorn-asm"},
                    {"match": r"@[0-7]+(?![\w@?])|\b[0-7]+[qQoO]\b", "name": "constant.numeric.octal.vorn-asm"},
                    {"match": r"\b[0-9]+\b", "name": "constant.numeric.decimal.vorn-asm"},
                    {"match": r"(?i)(?<![\w.@?$])(?:PCR|PC|DP|CC|A|B|D|X|Y|U|S)(?![\w.@?$])",
                     "name": "variable.language.register.vorn-asm"},
                    {"match": r"(?i)\b(?:HI|LO)(?=\()", "name": "support.function.vorn-asm"},
                    {"match": r"@[A-Za-z_][\w.@?$]*|[A-Za-z_.][\w.$]*[@?](?![\w@?])",
                     "name": "variable.other.label.local.vorn-asm"},
                    {"match": SYMBOL, "name": "variable.other.symbol.vorn-asm"},
                    {"match": r"<<|>>|==|!=|<>|<=|>=|[-+*/%&|^~<>=!]", "name": "keyword.operator.vorn-asm"},
                    {"match": r",", "name": "punctuation.separator.vorn-asm"},
                    {"match": r"[\[\]()]", "name": "punctuation.section.vorn-asm"},
                ]
            },
        },
    }


def main():
    opcodes, assembler, out = sys.argv[1:4]
    with open(opcodes) as f, open(assembler) as g:
        inherent, with_operand = mnemonics(f.read(), g.read())
    with open(out, "w") as f:
        json.dump(grammar(inherent, with_operand), f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
