        NAM     SEED
        TTL     Old-style forms for the fuzzer to start from
        OPT     L,NOL,CRE
PUT     MACRO                   two arguments and a unique label
        LDA     #\1
lab\@   STA     \2,X
        BNE     lab\@
        ENDM
N       EQU     0FFH
        IFDEF   N
        IFGT    N-100B
        PUT     17Q,1
        ELSE
        PUT     17O,"a,b"
        ENDC
        ENDIF
start   LDB     #2
@loop   DECB    count down
        BNE     @loop
WAIT@   LEAX    5,PC
        BRA     done?
done?   FCN     /ab/
        FCZ     "cd"
        ZMB     2
        BSZ     1
        RMD     1
        ALIGN   4
        FQB     $12345678
        PAGE
        SPC     2
        RTS     back
