/* Prints the system metrics the main window's size is computed from, for the window tests. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    printf("%d %d %d %d\n", GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME),
           GetSystemMetrics(SM_CYCAPTION), GetSystemMetrics(SM_CYMENU));
    return 0;
}
