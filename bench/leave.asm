* The end of every bench guest: write the control word "WINDOWS" one letter at a time, then wait
* in place; the exit takes effect once the slice is over. The including file has INCLUDEd
* ports.inc.
LEAVE    LDX   #BYE
SAY      LDA   ,X+
         BEQ   DONE
         STA   WORDWIN
         BRA   SAY
DONE     BRA   DONE
BYE      FCC   "WINDOWS"
         FCB   0
