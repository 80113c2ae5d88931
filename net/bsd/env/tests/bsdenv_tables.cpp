// Prints the environment's tables for a given set of inputs, one line each,
// for the independent check in check_tables.py.
#include <stdio.h>
#include <stdlib.h>
#include "net/bsd/env/KoralRandom.h"
#include "net/bsd/env/bsd_kvm.h"
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/sys/kernel_shims.h"
#include "platform/koral/TestKernel.h"

int main() {
    TestKernel kernel;
    // The mask is printed, not the size: 100 gives 63, for 64 heads.
    for (int n : {1, 2, 3, 7, 8, 100, 1000, 4096, 5000}) {
        u_long mask = 0;
        void* table = hashinit(n, 0, &mask);
        printf("hashinit %d %lu\n", n, mask);
        Koral_driverDeallocate(table);
    }
    // Neighbours such as 12 and 13 or 32748 and 32749 show on which side of a step the size
    // changes.
    for (int n : {1, 12, 13, 30, 31, 100, 1021, 1530, 1531, 8191, 12280, 32748, 32749, 99999}) {
        u_long size = 0;
        void* table = phashinit(n, 0, &size);
        printf("phashinit %d %lu\n", n, size);
        Koral_driverDeallocate(table);
    }
    const long times[][2] = {{0, 1},      {1, 0},     {-1, 0},          {2147, 999999}, {0, 0},    {0, 49999},
                             {0, 50000},  {5, -300},  {2148, 1},        {123456, 7},    {0, -1},   {107374182, 999999},
                             {107374183, 0}, {2000000000, 0}};
    // Each line repeats its input before the result, so the check can compute the answer from the
    // line alone.
    for (auto& t : times) {
        timeval tv{t[0], t[1]};
        printf("tvtohz %ld %ld %d\n", t[0], t[1], tvtohz(&tv));
    }
    for (unsigned seed : {0u, 1u, 42u, 12345u, 0xDEADBEEFu}) {
        KoralRandom generator;
        // A new generator for each seed keeps a line independent of the draws made for the one
        // before.
        generator.setSeed(seed);
        printf("random %u", seed);
        for (int i = 0; i < 5; ++i)
            printf(" %u", generator.next());
        printf("\n");
    }
    // Kernel-memory opens: code 150 answers -2 and frees its entry; the 101st open answers -2.
    bsdenv_init();
    bsd_kvm_open_args plain{};
    printf("kvmopen 150 %d\n", bsdenv_open(150, &plain, nullptr, nullptr));
    // The loop needs all hundred entries, so it relies on the open of 150 having kept none. Only
    // the last result is printed, which must still be a success for the next open to show the
    // limit.
    int last = 0;
    for (int i = 0; i < 100; ++i)
        last = bsdenv_open(100, &plain, nullptr, nullptr);
    printf("kvmopen 100th %d\n", last);
    printf("kvmopen 101st %d\n", bsdenv_open(100, &plain, nullptr, nullptr));
    return 0;
}
