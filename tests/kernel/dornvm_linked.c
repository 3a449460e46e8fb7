/*
 * A program linked against a stage's libsysdorn, run by dornvm: says which
 * library answered (the stage's stand-in answers a platform code no
 * gateway has), then lets the guest's own dornctl answer.
 */
#include <stdio.h>
#include <stdlib.h>

#include <sysdorn.h>

int main(void)
{
    printf("linked platform %d\n", get_hw_platform());
    fflush(stdout);
    return system("dornctl platform") == 0 ? 4 : 1;
}
