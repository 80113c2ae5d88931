// Answers longest-match questions from the radix tree, one line each, so a
// script can hold them against another routing table. Input lines:
//   add A.B.C.D LEN     (LEN 32: a host route without mask)
//   match A.B.C.D       prints "A.B.C.D/LEN" or "none"
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <vector>
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/radix.h"
#include "net/bsd/socket/sol.h"
#include "platform/koral/TestKernel.h"

// Builds a radix tree from the add lines on standard input and looks up each queried address in it
// as the lines arrive, so a query sees only the routes added before it. The tree links the nodes,
// key and mask inside each Route, which must therefore stay in place as long as the tree is used.
// Bad input or a failed setup exits with 2, a refused route with 1.
extern const struct sol* _sol_table;

namespace {
struct Route {
    // Must stay the first member: main casts the leaf found by _rn_match straight to Route.
    struct radix_node nodes[2];
    uint8_t key[16];
    uint8_t mask[16];
    uint32_t addr;
    int len;
};

void sockaddrOf(uint8_t* sa, uint32_t addr) {
    memset(sa, 0, 16);
    sa[0] = 16;
    sa[1] = 2;
    // Highest byte first at offset 4, so bit order in the key is prefix order; this offset is the
    // 32 bits given to _rn_inithead.
    for (int i = 0; i < 4; ++i)
        sa[4 + i] = uint8_t(addr >> (24 - 8 * i));
}

bool parse(const char* text, uint32_t* addr) {
    unsigned a, b, c, d;
    if (sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    *addr = a << 24 | b << 16 | c << 8 | d;
    return true;
}
}  // namespace

int main() {
    TestKernel kernel;
    struct domain inet {};
    inet.dom_maxrtkey = 16;
    struct domain* domainList = &inet;
    struct sol table {};
    // rn_init takes its largest key length from the domain list, so the list must be in place
    // before the call.
    table.domains = &domainList;
    _sol_table = &table;
    rn_init();
    struct radix_node_head* head = nullptr;
    if (_rn_inithead(reinterpret_cast<void**>(&head), 32) != 1)
        return 2;
    std::vector<Route*> routes;
    char line[128], word[16], text[64];
    int len = 0;
    while (fgets(line, sizeof(line), stdin)) {
        uint32_t addr;
        if (sscanf(line, "%15s %63s %d", word, text, &len) < 2 || !parse(text, &addr)) {
            fprintf(stderr, "bad line: %s", line);
            return 2;
        }
        if (strcmp(word, "add") == 0) {
            auto* r = new Route{};
            r->len = len;
            r->addr = addr;
            sockaddrOf(r->key, addr);
            // Length 0 is apart because shifting 32 bits by 32 is undefined. Length 24 gives a
            // shift by 8, or 255.255.255.0.
            sockaddrOf(r->mask, len == 0 ? 0 : ~uint32_t(0) << (32 - len));
            routes.push_back(r);
            if (!_rn_addroute(r->key, len == 32 ? nullptr : r->mask, head, r->nodes)) {
                fprintf(stderr, "not added: %s", line);
                return 1;
            }
        } else {
            uint8_t key[16];
            sockaddrOf(key, addr);
            struct radix_node* leaf = _rn_match(key, head);
            if (leaf == nullptr) {
                puts("none");
                continue;
            }
            auto* r = reinterpret_cast<Route*>(leaf);
            printf("%u.%u.%u.%u/%d\n", r->addr >> 24, r->addr >> 16 & 255, r->addr >> 8 & 255, r->addr & 255, r->len);
        }
    }
    for (Route* r : routes)
        delete r;
    return 0;
}
