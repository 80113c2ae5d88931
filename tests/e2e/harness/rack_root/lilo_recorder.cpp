// The test root's "/sbin/lilo": records its argument vector, argv[0]
// included, one argument a line in /var/run/lilo.argv, and succeeds.
#include <stdio.h>

int main(int argc, char** argv) {
    FILE* out = fopen("/var/run/lilo.argv", "w");
    if (!out)
        return 1;
    for (int i = 0; i < argc; i++)
        fprintf(out, "%s\n", argv[i]);
    return fclose(out) == 0 ? 0 : 1;
}
