* vorn demo monitor: a small 6809 system that makes a fresh vorn useful and
* drives every service port from real guest code.
*
* Memory map
*   $BC00-$BCFF  monitor variables (RAM, set up at cold start)
*   $BD00-$BDFF  sector buffer for READ and FILL
*   $BE00-$BEFF  command line buffer, always ended by a carriage return
*   $BF00-$BFFF  stack, S starts at $C000
*   $CC0E-$CC10  date cells the host fills: month, day, year - 1900
*   $CC14-$CC15  pointer to the unprocessed rest of the command line
*   $CD00 / $CD03 cold and warm start jumps, then the monitor code
*   $E000-$E01F  service ports: nothing of ours lives there
*   $FFF2-$FFFF  vectors (write-protected with the rest of $F800-$FFFF)
*
* Conventions: every message starts with CR LF, so the prompt and the
* host's own report lines always begin on a fresh line. Command handlers
* get X at their first argument and return with RTS; a handler that finds
* an error prints it and jumps to MAIN, which resets the stack.

* ---- service ports (WORDWIN, CONDAT, DKREAD and the rest) ----
         INCLUDE "ports.inc"
PORTLO   EQU   $E000          ; the port block, never read or written by MEM/SET/GO
PORTHI   EQU   $E020

* ---- cells the host reads or writes ----
DATEMON  EQU   $CC0E
DATEDAY  EQU   $CC0F
DATEYR   EQU   $CC10
LINEPTR  EQU   $CC14

* ---- RAM ----
SECBUF   EQU   $BD00
LINEBUF  EQU   $BE00
STACKTOP EQU   $C000
MAXLEN   EQU   160            ; longest accepted command line
CR       EQU   $0D
LF       EQU   $0A
BS       EQU   $08
DEL      EQU   $7F
ESC      EQU   $1B
BEL      EQU   $07
SPC      EQU   $20

         ORG   $BC00
DCB      RMB   4              ; drive control block: the drive number in byte 3
LINELEN  RMB   1              ; characters in LINEBUF
DROPPED  RMB   1              ; characters refused since the line filled up
NONL     RMB   1              ; non-zero: the next prompt needs no new line (after CLS)
CURCMD   RMB   2              ; table entry of the running command, for usage messages
ARGPTR   RMB   2              ; first argument of the running command
NUMVAL   RMB   2              ; number being parsed or printed
DIGITS   RMB   1              ; digits seen by the number parsers
TMP      RMB   2
PDSEEN   RMB   1              ; PRDEC: a digit has been printed
ADDR     RMB   2              ; DUMP: next address to read
SHOWADR  RMB   2              ; DUMP: address shown for it
COUNT    RMB   2              ; DUMP: bytes left
LINECNT  RMB   1              ; DUMP: bytes on this line
DRIVE    RMB   1
TRACK    RMB   1
SECTOR   RMB   1
FILLVAL  RMB   1
COL      RMB   1              ; HELP: 0 left column, $FF right column
SHOWPC   RMB   1              ; SHOWREGS: the frame holds a PC
REGSP    RMB   2              ; SHOWREGS: S as the program had it
NAMEPTR  RMB   2              ; MOUNT: the file name
SETCNT   RMB   1              ; SET: bytes parsed
SETBUF   RMB   80             ; SET: the bytes, checked before any is stored
NAMELEN  EQU   24
DNAMES   RMB   4*NAMELEN      ; MOUNT: each drive's file name, zero-ended; empty when not known

* The host parses mount and unmount arguments from here; it must always
* point at a line that ends in CR, even before the first command.
         ORG   LINEPTR
         FDB   LINEBUF

* ---- entry points ----
         ORG   $CD00
         JMP   COLD
         JMP   WARM

COLD     LDS   #STACKTOP
         LDA   #CR
         STA   LINEBUF
         LDX   #LINEBUF
         STX   LINEPTR
         CLR   NONL
         LDX   #DNAMES        ; drives the host mounted have no name here
         LDB   #4*NAMELEN
COLD1    CLR   ,X+
         DECB
         BNE   COLD1
         JSR   CRLF
         JSR   CRLF
         JSR   PRINTI
         FCC   "vorn demo monitor - type HELP for the commands"
         FCB   0
         BRA   MAIN

* Reset from the menu lands here: the drives live in the host and are kept.
RESET    LDS   #STACKTOP
         JSR   CRLF
         JSR   PRINTI
         FCC   "Reset"
         FCB   0
         BRA   WARM

* Warm start (the menu's Flush): back to the prompt, nothing else changes.
WARM     LDS   #STACKTOP
         CLR   NONL

* The command loop: prompt, read a line, run it, and again.
MAIN     LDS   #STACKTOP
         TST   NONL
         BNE   MAIN1
         JSR   CRLF
MAIN1    CLR   NONL
         LDA   #$3E
         JSR   PUTCH
         JSR   SPACE
         JSR   GETLINE
         TST   DROPPED
         BEQ   MAIN2
         JSR   CRLF
         JSR   PRINTI
         FCC   "Line too long: 160 characters at most"
         FCB   0
         BRA   MAIN
MAIN2    JSR   DOLINE
         BRA   MAIN

* GETLINE: read one line into LINEBUF with echo and Backspace; CR ends it.
* Characters past MAXLEN ring the bell and are counted in DROPPED, so the
* line can be refused as a whole rather than run cut short.
GETLINE  CLR   LINELEN
         CLR   DROPPED
GL1      JSR   GETCH
         CMPA  #CR
         BEQ   GLEND
         CMPA  #BS
         BEQ   GLBS
         CMPA  #DEL
         BEQ   GLBS
         CMPA  #SPC
         BCS   GL1            ; other control characters are ignored
         CMPA  #DEL
         BCC   GL1            ; so are bytes above $7E
         LDB   LINELEN
         CMPB  #MAXLEN
         BCC   GLFULL
         LDX   #LINEBUF
         ABX
         STA   ,X
         INC   LINELEN
         JSR   PUTCH
         BRA   GL1
GLFULL   LDA   DROPPED
         INCA
         BEQ   GLBELL         ; the count sticks at 255: the line stays refused
         STA   DROPPED
GLBELL   LDA   #BEL
         JSR   PUTCH
         BRA   GL1
GLBS     LDA   DROPPED
         BEQ   GLBS1
         CMPA  #$FF
         BEQ   GL1
         DEC   DROPPED        ; refused characters were never shown
         BRA   GL1
GLBS1    LDB   LINELEN
         BEQ   GL1
         DEC   LINELEN
         JSR   PRINTI
         FCB   BS,SPC,BS,0
         BRA   GL1
GLEND    LDB   LINELEN
         LDX   #LINEBUF
         ABX
         LDA   #CR
         STA   ,X
         RTS

* DOLINE: find the command word in the table (either case) and call its
* handler with X, ARGPTR and LINEPTR at the first argument.
DOLINE   LDX   #LINEBUF
         JSR   SKIPBL
         LDA   ,X
         CMPA  #CR
         BEQ   DLDONE         ; an empty line just prompts again
         STX   ARGPTR
         LDY   #CMDTAB
DL1      LDU   ,Y
         BEQ   DLUNK
         LDX   ARGPTR
DL2      LDA   ,X+
         JSR   UPCASE
         CMPA  #SPC
         BEQ   DLEND
         CMPA  #CR
         BEQ   DLEND
         CMPA  ,U+
         BEQ   DL2
DLNEXT   LEAY  6,Y
         BRA   DL1
DLEND    LDA   ,U             ; the syntax text names the command up to a blank
         BEQ   DLHIT
         CMPA  #SPC
         BNE   DLNEXT
DLHIT    LEAX  -1,X
         JSR   SKIPBL
         STX   ARGPTR
         STX   LINEPTR
         STY   CURCMD
         LDU   2,Y
         JSR   ,U
DLDONE   RTS
DLUNK    JSR   CRLF
         JSR   PRINTI
         FCC   "Unknown command: "
         FCB   0
         LDX   ARGPTR
DLU1     LDA   ,X+
         CMPA  #SPC
         BEQ   DLU2
         CMPA  #CR
         BEQ   DLU2
         JSR   PUTCH
         BRA   DLU1
DLU2     JSR   PRINTI
         FCC   " - HELP lists the commands"
         FCB   0
         RTS

* USAGE: the running command's arguments are wrong; show its syntax.
USAGE    JSR   CRLF
         JSR   PRINTI
         FCC   "Usage: "
         FCB   0
         LDX   CURCMD
         LDX   ,X
         JSR   PUTS
         JMP   MAIN

* NOMORE: only blanks may follow the arguments already taken.
NOMORE   JSR   SKIPBL
         LDA   ,X
         CMPA  #CR
         BNE   USAGE
         RTS

* Command table: syntax text (its first word is the command), handler,
* description. HELP prints it in two columns; a zero word ends it.
CMDTAB   FDB   SHELP,CMDHELP,DHELP
         FDB   SDATE,CMDDATE,DDATE
         FDB   SECHO,CMDECHO,DECHO
         FDB   SCLS,CMDCLS,DCLS
         FDB   SCASE,CMDCASE,DCASE
         FDB   SMEM,CMDMEM,DMEM
         FDB   SSET,CMDSET,DSET
         FDB   SGO,CMDGO,DGO
         FDB   SDRIVES,CMDDRV,DDRIVES
         FDB   SMOUNT,CMDMNT,DMOUNT
         FDB   SUNMNT,CMDUMNT,DUNMNT
         FDB   SREAD,CMDREAD,DREAD
         FDB   SFILL,CMDFILL,DFILL
         FDB   SFLUSH,CMDFLU,DFLUSH
         FDB   SPRINT,CMDPRT,DPRINT
         FDB   SEXIT,CMDEXIT,DEXIT
         FDB   SABORT,CMDABT,DABORT
         FDB   0

SHELP    FCC   "HELP"
         FCB   0
DHELP    FCC   "list the commands"
         FCB   0
SDATE    FCC   "DATE"
         FCB   0
DDATE    FCC   "show the date"
         FCB   0
SECHO    FCC   "ECHO text"
         FCB   0
DECHO    FCC   "print the text"
         FCB   0
SCLS     FCC   "CLS"
         FCB   0
DCLS     FCC   "clear the screen"
         FCB   0
SCASE    FCC   "CASE"
         FCB   0
DCASE    FCC   "toggle CapSwitch"
         FCB   0
SMEM     FCC   "MEM addr [len]"
         FCB   0
DMEM     FCC   "hex and ASCII dump"
         FCB   0
SSET     FCC   "SET addr byte..."
         FCB   0
DSET     FCC   "store bytes"
         FCB   0
SGO      FCC   "GO addr"
         FCB   0
DGO      FCC   "call code, RTS back"
         FCB   0
SDRIVES  FCC   "DRIVES"
         FCB   0
DDRIVES  FCC   "show drives 0-3"
         FCB   0
SMOUNT   FCC   "MOUNT file d"
         FCB   0
DMOUNT   FCC   "attach an image"
         FCB   0
SUNMNT   FCC   "UNMOUNT d"
         FCB   0
DUNMNT   FCC   "write back, detach"
         FCB   0
SREAD    FCC   "READ d t s"
         FCB   0
DREAD    FCC   "dump a sector"
         FCB   0
SFILL    FCC   "FILL d t s byte"
         FCB   0
DFILL    FCC   "write a sector"
         FCB   0
SFLUSH   FCC   "FLUSH"
         FCB   0
DFLUSH   FCC   "write back drives"
         FCB   0
SPRINT   FCC   "PRINT text"
         FCB   0
DPRINT   FCC   "print a line"
         FCB   0
SEXIT    FCC   "EXIT"
         FCB   0
DEXIT    FCC   "save drives and quit"
         FCB   0
SABORT   FCC   "ABORT"
         FCB   0
DABORT   FCC   "quit, drop changes"
         FCB   0

         INCLUDE "io.asm"
         INCLUDE "commands.asm"

* ---- traps ----
* SWI, SWI2, SWI3 and undefined opcodes in a program started with GO: show
* the stacked registers and go back to the prompt instead of hanging.
TRAPSWI  LDX   10,S           ; stacked PC, just past the trapping byte
         LEAX  -1,X
         JSR   PEEK
         BCS   TRUNDEF
         CMPA  #$3F           ; the SWI opcode itself
         BNE   TRUNDEF
         LDX   #MSWI
         BRA   TRAP
TRUNDEF  LDX   #MUNDEF
         BRA   TRAP
TRAPSW2  LDX   #MSWI2
         BRA   TRAP
TRAPSW3  LDX   #MSWI3
TRAP     JSR   CRLF
         JSR   PUTS
         LEAX  12,S           ; S as it was before the trap
         STX   REGSP
         LDA   #1
         STA   SHOWPC
         TFR   S,X
         JSR   SHOWREGS
         JMP   MAIN

MSWI     FCC   "Stopped by SWI"
         FCB   0
MSWI2    FCC   "Stopped by SWI2"
         FCB   0
MSWI3    FCC   "Stopped by SWI3"
         FCB   0
MUNDEF   FCC   "Stopped by an undefined opcode"
         FCB   0

* ---- vectors ----
         ORG   $FFF2
         FDB   TRAPSW3        ; SWI3
         FDB   TRAPSW2        ; SWI2
         FDB   COLD           ; FIRQ (never raised)
         FDB   COLD           ; IRQ (never raised)
         FDB   TRAPSWI        ; SWI and undefined opcodes
         FDB   COLD           ; NMI (never raised)
         FDB   RESET          ; menu Reset

         END   COLD
