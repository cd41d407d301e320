* a small program touching each kind of operand
        ORG   $C000
COUNT   EQU   10
start   LDX   #buffer
        LDB   #COUNT
loop    LDA   ,X+
        ADDA  #3
        STA   -1,X
        PSHS  A,B,X
        PULS  A,B,X
        LEAY  [2,Y]
        CMPX  #$3000
        LBNE  far
        DECB
        BNE   loop
        TFR   X,Y
        EXG   A,B
far     JSR   <$20
        JMP   start
buffer  RMB   16
text    FCC   "hello"
        FCB   $0D,0
        FDB   start
        SETDP $00
        END   start
