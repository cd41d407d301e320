; SYNTAX TEST "source.asm.vorn" "vorn-asm's dialect: labels, operations, operands, comment fields"
* a comment line
; <--------------- comment.line.vorn-asm
start   LDS     #$C000          ; the stack
; <----- entity.name.label.vorn-asm
;       ^^^ keyword.other.mnemonic.vorn-asm
;               ^ keyword.operator.immediate.vorn-asm
;                ^^^^^ constant.numeric.hex.vorn-asm
;                               ^^^^^^^^^^^ comment.line.vorn-asm
@loop   LDA     ,X+             load a byte
; <----- entity.name.label.local.vorn-asm
;                ^ variable.language.register.vorn-asm
;                               ^^^^^^^^^^^ comment.line.vorn-asm
done?   RTS     back to the caller
; <----- entity.name.label.local.vorn-asm
;       ^^^ keyword.other.mnemonic.vorn-asm
;               ^^^^^^^^^^^^^^^^^^ comment.line.vorn-asm
        lda     #1 * 2
;       ^^^ keyword.other.mnemonic.vorn-asm
;                ^ constant.numeric.decimal.vorn-asm
;                  ^^^ comment.line.vorn-asm
        STD     intbuf+2,PCR
;               ^^^^^^ variable.other.symbol.vorn-asm
;                     ^ keyword.operator.vorn-asm
;                       ^ punctuation.separator.vorn-asm
;                        ^^^ variable.language.register.vorn-asm
        LDD     #%1010+1FH+@17+'A-1+'AB'+0x1F+17Q+1010B
;                ^^^^^ constant.numeric.binary.vorn-asm
;                      ^^^ constant.numeric.hex.vorn-asm
;                          ^^^ constant.numeric.octal.vorn-asm
;                              ^^ constant.character.vorn-asm
;                                   ^^^^ constant.character.vorn-asm
;                                        ^^^^ constant.numeric.hex.vorn-asm
;                                             ^^^ constant.numeric.octal.vorn-asm
;                                                 ^^^^^ constant.numeric.binary.vorn-asm
        LDA     #' ' a blank
;                ^^ constant.character.vorn-asm
;                  ^ - constant
;                    ^^^^^^^ comment.line.vorn-asm
        FCC     "Hello from vorn",13,10,0 a greeting
;       ^^^ keyword.control.directive.vorn-asm
;               ^^^^^^^^^^^^^^^^^ string.quoted.other.vorn-asm
;                                 ^^ constant.numeric.decimal.vorn-asm
;                                         ^^^^^^^^^^ comment.line.vorn-asm
word    FCC     /WIN DOWS/,0
;               ^^^^^^^^^^ string.quoted.other.vorn-asm
;                          ^ - comment
CONOUT  EQU     $E005
;       ^^^ keyword.control.directive.vorn-asm
        INCLUDE "ports.inc"
;       ^^^^^^^ keyword.control.directive.vorn-asm
;               ^^^^^^^^^^^ string.quoted.double.vorn-asm
WAIT    MACRO   waits a while
; <---- entity.name.function.macro.vorn-asm
;       ^^^^^ keyword.control.directive.vorn-asm
;               ^^^^^^^^^^^^^ comment.line.vorn-asm
loop\@  LDX     #\1
; <---- entity.name.label.vorn-asm
;   ^^ variable.parameter.macro.vorn-asm
;                ^^ variable.parameter.macro.vorn-asm
        ENDM    the end of WAIT
;       ^^^^ keyword.control.directive.vorn-asm
;               ^^^^^^^^^^^^^^^ comment.line.vorn-asm
        WAIT    100
;       ^^^^ entity.name.function.macro.call.vorn-asm
;               ^^^ constant.numeric.decimal.vorn-asm
        IF SIZE = 2 ; two bytes
;       ^^ keyword.control.conditional.vorn-asm
;          ^^^^ variable.other.symbol.vorn-asm
;                 ^ constant.numeric.decimal.vorn-asm
;                   ^^^^^^^^^^^ comment.line.vorn-asm
        ENDC
;       ^^^^ keyword.control.conditional.vorn-asm
        NAM     The demo monitor
;               ^^^^^^^^^^^^^^^^ string.unquoted.title.vorn-asm
  name: BSR     puts
;       ^^^ keyword.other.mnemonic.vorn-asm
;               ^^^^ variable.other.symbol.vorn-asm
        LBHS    far
;       ^^^^ keyword.other.mnemonic.vorn-asm
        LDAX    3
;       ^^^^ entity.name.function.macro.call.vorn-asm
