// The radix tree: PATRICIA trees of byte-string keys with optional masks,
// so that one search finds the most specific covering route.
#include "net/bsd/sys/radix.h"
#include <string.h>
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"

// Stores routes in a tree that branches on single key bits and finds the most specific one
// covering a key. _rn_addroute interns the mask through rn_addmask, places the leaf with
// rn_insert, chains leaves of equal key, and hangs a radix_mask annotation on the highest internal
// node the mask reaches. _rn_match goes down to one leaf, then climbs and reads those annotations;
// rn_delete undoes both links. rn_init must run first, because it makes the mask tree and the
// buffers. The scratch key and free list are shared by all trees and no lock is taken here, so
// calls must not overlap.
#define LOG_ERR 3

// Sizes rn_zeros, rn_ones, the scratch key and the key space of each interned mask, so it must not
// grow once rn_init has allocated them.
int max_keylen;
// The keys of this tree are the masks themselves. A mask's leaf also carries the rn_bit and
// RNF_NORMAL that _rn_addroute copies into the route.
struct radix_node_head* mask_rnhead;
// Start of the one allocation that rn_ones and addmask_key also point into; also the key of each
// tree's left end node.
char* rn_zeros;
// Key of each tree's right end node, and the mask used for a leaf that has none, so that every bit
// counts.
char* rn_ones;

namespace {
char* addmask_key;
// Released annotations, linked through rm_mklist and handed out again by mk_get before malloc is
// asked.
struct radix_mask* rn_mkfreelist;
// The bytes of addmask_key from this offset on are zero. rn_addmask relies on that to clear only
// what an earlier, longer mask left behind.
int last_zeroed;
const unsigned char normal_chars[] = {0, 0x80, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe, 0xff};

#define rn_masktop (mask_rnhead->rnh_treetop)

// The first byte of a key or mask is its length in bytes, that byte included, so the end is at k +
// keylen(k).
inline int keylen(const void* k) { return *static_cast<const u_char*>(k); }

// A reused entry still has its old contents, so the caller clears it. The result is null when the
// list is empty and malloc fails.
struct radix_mask* mk_get() {
    struct radix_mask* m = rn_mkfreelist;
    if (m) {
        rn_mkfreelist = m->rm_mklist;
        return m;
    }
    return static_cast<struct radix_mask*>(malloc(sizeof(*m), M_RTABLE, M_NOWAIT));
}

// Overwrites rm_mklist, so the caller must have read the next entry first.
void mk_free(struct radix_mask* m) {
    m->rm_mklist = rn_mkfreelist;
    rn_mkfreelist = m;
}

// Does `trial` agree with the leaf's key under the leaf's mask, from byte skip on?
int rn_satisfies_leaf(const char* trial, struct radix_node* leaf, int skip) {
    const char* cp = trial;
    const char* cp2 = leaf->rn_key;
    const char* cp3 = leaf->rn_mask;
    // The comparison ends at the shortest of the key, the leaf's key and the mask. A default
    // route's interned mask has length 0, so no byte is compared and any key satisfies it.
    int length = keylen(cp) < keylen(cp2) ? keylen(cp) : keylen(cp2);
    if (cp3 == nullptr)
        cp3 = rn_ones;
    else if (keylen(cp3) < length)
        length = keylen(cp3);
    const char* cplim = cp + length;
    cp3 += skip;
    cp2 += skip;
    for (cp += skip; cp < cplim; cp++, cp2++, cp3++)
        if ((*cp ^ *cp2) & *cp3)
            return 0;
    return 1;
}

// Is mask m after mask n in byte order (so that m sorts first)?
int rn_lexobetter(const void* m_arg, const void* n_arg) {
    const u_char* mp = static_cast<const u_char*>(m_arg);
    const u_char* np = static_cast<const u_char*>(n_arg);
    // The length byte decides first: interned masks have no trailing zero bytes, so a longer one
    // has a set bit further on.
    if (*mp > *np)
        return 1;
    if (*mp == *np)
        for (const u_char* lim = mp + *mp; mp < lim;)
            if (*mp++ > *np++)
                return 1;
    return 0;
}

struct radix_mask* rn_new_radix_mask(struct radix_node* tt, struct radix_mask* next) {
    struct radix_mask* m = mk_get();
    if (m == nullptr) {
        log(LOG_ERR, "Mask for route not entered\n");
        return nullptr;
    }
    // rm_refs starts at 0 and counts only the sharers beyond the first. With two routes it is 1;
    // the first delete leaves 0 and keeps the entry, the second gives -1 and releases it.
    memset(m, 0, sizeof(*m));
    m->rm_bit = tt->rn_bit;
    m->rm_flags = tt->rn_flags;
    // A prefix mask's annotation names its leaf, so a match can return it directly. Another mask
    // may be shared by several leaves, so just the mask is kept and the leaf is searched for.
    if (tt->rn_flags & RNF_NORMAL)
        m->rm_leaf = tt;
    else
        m->rm_mask = tt->rn_mask;
    m->rm_mklist = next;
    // The link back lets rn_delete find the annotation from the leaf.
    tt->rn_mklist = m;
    return m;
}

// A leaf and the internal node that tests bit b, in the caller's two nodes.
struct radix_node* rn_newpair(void* v, int b, struct radix_node nodes[2]) {
    // The leaf is nodes[0] and the internal node nodes[1]. rn_delete depends on this when it takes
    // tt + 1 as the leaf's partner.
    struct radix_node* tt = nodes;
    struct radix_node* t = tt + 1;
    t->rn_bit = b;
    // Bits are numbered from the top of byte 0. For b = 19 the byte is 19 >> 3 = 2 and the mask is
    // 0x80 >> 3 = 0x10.
    t->rn_bmask = static_cast<char>(0x80 >> (b & 7));
    t->rn_left = tt;
    t->rn_offset = b >> 3;
    // A negative rn_bit marks a leaf and ends every descent. It stays -1 for a host route; a leaf
    // with a mask gets -1 minus the index of the mask's first zero bit.
    tt->rn_bit = -1;
    tt->rn_key = static_cast<caddr_t>(v);
    tt->rn_mask = nullptr;
    tt->rn_dupedkey = nullptr;
    tt->rn_parent = t;
    tt->rn_flags = t->rn_flags = RNF_ACTIVE;
    tt->rn_mklist = t->rn_mklist = nullptr;
    return t;
}

// Puts the key in the tree (or finds it: *dupentry = 1).
struct radix_node* rn_insert(void* v_arg, struct radix_node_head* head, int* dupentry, struct radix_node nodes[2]) {
    char* v = static_cast<char*>(v_arg);
    struct radix_node* top = head->rnh_treetop;
    int head_off = top->rn_offset;
    int vlen = keylen(v);
    struct radix_node* t = rn_search(v_arg, top);
    char* cp = v + head_off;
    int b;
    {
        char* cp2 = t->rn_key + head_off;
        char* cplim = v + vlen;
        while (cp < cplim)
            if (*cp2++ != *cp++)
                goto on1;
        *dupentry = 1;
        return t;
    on1:
        *dupentry = 0;
        // Both pointers have already stepped past the differing byte, hence the index -1.
        unsigned cmp_res = (cp[-1] ^ cp2[-1]) & 0xff;
        // Finds the index of the first differing bit. If byte 5 differs by 0x10, cp - v is 6 and b
        // starts at 48; five shifts empty cmp_res and leave 43, which is 5 * 8 + 3.
        for (b = static_cast<int>(cp - v) << 3; cmp_res; b--)
            cmp_res >>= 1;
    }
    struct radix_node* p;
    struct radix_node* x = top;
    cp = v;
    // Stops at the first node that tests bit b or a later one. As unsigned, a leaf's negative
    // rn_bit is huge, so leaves stop the loop too. The new internal node goes between p and x.
    do {
        p = x;
        x = (cp[x->rn_offset] & x->rn_bmask) ? x->rn_right : x->rn_left;
    } while (static_cast<unsigned>(b) > static_cast<unsigned>(static_cast<int>(x->rn_bit)));
    t = rn_newpair(v_arg, b, nodes);
    struct radix_node* tt = t->rn_left;
    if ((cp[p->rn_offset] & p->rn_bmask) == 0)
        p->rn_left = t;
    else
        p->rn_right = t;
    x->rn_parent = t;
    t->rn_parent = p;
    // rn_newpair put the leaf on the left, which is right only if the key has a 0 at bit b.
    if ((cp[t->rn_offset] & t->rn_bmask) == 0) {
        t->rn_right = x;
    } else {
        t->rn_right = tt;
        t->rn_left = x;
    }
    return tt;
}
}  // namespace

// Only the tested bits are looked at, so the leaf reached may differ from the key elsewhere.
// Callers have to compare the keys themselves.
struct radix_node* rn_search(void* v_arg, struct radix_node* head) {
    const u_char* v = static_cast<const u_char*>(v_arg);
    struct radix_node* x = head;
    while (x->rn_bit >= 0)
        x = (x->rn_bmask & v[x->rn_offset]) ? x->rn_right : x->rn_left;
    return x;
}

// Bits outside the mask count as 0 and lead left, which is where a route stored with zeros in
// those places lies.
struct radix_node* rn_search_m(void* v_arg, struct radix_node* head, void* m_arg) {
    const u_char* v = static_cast<const u_char*>(v_arg);
    const u_char* m = static_cast<const u_char*>(m_arg);
    struct radix_node* x = head;
    while (x->rn_bit >= 0) {
        if ((x->rn_bmask & m[x->rn_offset]) && (x->rn_bmask & v[x->rn_offset]))
            x = x->rn_right;
        else
            x = x->rn_left;
    }
    return x;
}

// Tells whether m is strictly more specific than n: it has all of n's bits and is not equal. For m
// = {3, ff, 80} and n = {2, ff} the shared byte is equal and m's extra 80 gives 1; with the two
// exchanged, the extra 80 in n gives 0.
int rn_refines(void* m_arg, void* n_arg) {
    const u_char* m = static_cast<const u_char*>(m_arg);
    const u_char* n = static_cast<const u_char*>(n_arg);
    const u_char* lim = n + *n;
    const u_char* lim2 = lim;
    // Also steps both pointers past the length byte; a positive value means that n is the longer
    // one.
    int longer = (*n++) - static_cast<int>(*m++);
    int masks_are_equal = 1;
    if (longer > 0)
        lim -= longer;
    while (n < lim) {
        if (*n & ~(*m))
            return 0;
        if (*n++ != *m++)
            masks_are_equal = 0;
    }
    while (n < lim2)
        if (*n++)
            return 0;
    if (masks_are_equal && longer < 0)
        for (lim2 = m - longer; m < lim2;)
            if (*m++)
                return 1;
    return !masks_are_equal;
}

// Finds the route with exactly this key and mask, not a covering one. The mask is only searched
// for: if it was never interned, no route can have it. A null mask asks for the host route.
struct radix_node* rn_lookup(void* v_arg, void* m_arg, struct radix_node_head* head) {
    caddr_t netmask = nullptr;
    int off = head->rnh_treetop->rn_offset;
    if (m_arg) {
        struct radix_node* x = rn_addmask(m_arg, 1, off);
        if (x == nullptr)
            return nullptr;
        netmask = x->rn_key;
    }
    struct radix_node* x = rn_search(v_arg, head->rnh_treetop);
    int vlen = keylen(v_arg);
    if (vlen > off && memcmp(static_cast<char*>(v_arg) + off, x->rn_key + off, vlen - off) != 0)
        return nullptr;
    // Interned masks can be compared as pointers. End nodes have a null mask as well, so the flag
    // test keeps them from passing as host routes.
    while (x && (x->rn_mask != netmask || (x->rn_flags & RNF_ROOT)))
        x = x->rn_dupedkey;
    return x;
}

struct radix_node* _rn_match(void* v_arg, struct radix_node_head* head) {
    caddr_t v = static_cast<caddr_t>(v_arg);
    struct radix_node* t = head->rnh_treetop;
    struct radix_node* top = t;
    int off = t->rn_offset;
    int vlen = keylen(v);
    t = rn_search(v, t);
    // Comparing up to the mask's length suffices: a leaf that agrees there
    // is the most specific match.
    if (t->rn_mask && keylen(t->rn_mask) < vlen)
        vlen = keylen(t->rn_mask);
    caddr_t cp = v + off;
    caddr_t cp2 = t->rn_key + off;
    caddr_t cplim = v + vlen;
    for (; cp < cplim; cp++, cp2++)
        if (*cp != *cp2)
            goto on1;
    // An end node is never returned itself, only the route chained to it.
    if (t->rn_flags & RNF_ROOT)
        t = t->rn_dupedkey;
    return t;
on1: {
    // Works out the first differing bit. A difference of 0x10 in byte 5 gives b = 3, then 43, and
    // rn_bit = -44. A prefix mask whose first zero bit is 40 has -41 and still matches, since -44
    // <= -41; one that ends at 48 has -49 and does not.
    unsigned test = (*cp ^ *cp2) & 0xff;
    int b;
    for (b = 7; (test >>= 1) > 0;)
        b--;
    int matched_off = static_cast<int>(cp - v);
    b += matched_off << 3;
    int rn_bit = -1 - b;
    struct radix_node* saved_t = t;
    // A host route is first in its chain.
    if (t->rn_mask == nullptr)
        t = t->rn_dupedkey;
    // The keys differ, so a leaf without a mask is out. The chain runs from most to least
    // specific, so the first leaf whose mask ends before the difference is the answer.
    for (; t; t = t->rn_dupedkey) {
        if (t->rn_flags & RNF_NORMAL) {
            if (rn_bit <= t->rn_bit)
                return t;
        } else if (rn_satisfies_leaf(v, t, matched_off)) {
            return t;
        }
    }
    t = saved_t;
    // Each step up allows shorter masks. A node's list is sorted by rm_bit with the longest mask
    // first, so the first hit wins. The top's own list is read before the loop ends.
    do {
        t = t->rn_parent;
        for (struct radix_mask* m = t->rn_mklist; m; m = m->rm_mklist) {
            if (m->rm_flags & RNF_NORMAL) {
                if (rn_bit <= m->rm_bit)
                    return m->rm_leaf;
            } else {
                // Leaves under t agree with the key in the bytes before both t's tested byte and
                // the first difference, so the check can start at the smaller offset.
                int moff = t->rn_offset < matched_off ? t->rn_offset : matched_off;
                struct radix_node* x = rn_search_m(v, t, m->rm_mask);
                while (x && x->rn_mask != m->rm_mask)
                    x = x->rn_dupedkey;
                if (x && rn_satisfies_leaf(v, x, moff))
                    return x;
            }
        }
    } while (t != top);
    return nullptr;
}
}

// Returns the mask tree's leaf for a mask, adding it unless search is set. Null means not found
// when searching, or no memory when adding. The first skip bytes of the mask are ignored.
struct radix_node* rn_addmask(void* n_arg, int search, int skip) {
    caddr_t netmask = static_cast<caddr_t>(n_arg);
    int mlen = keylen(netmask);
    // The length byte comes from outside: never copy beyond the scratch key.
    if (mlen > max_keylen)
        mlen = max_keylen;
    if (skip == 0)
        skip = 1;
    // Nothing is left past the skipped bytes, so this is the zero mask. It is always the left end
    // leaf, whose key is rn_zeros, and default routes therefore share one pointer.
    if (mlen <= skip)
        return mask_rnhead->rnh_nodes;
    // The skipped bytes become ones, so that whatever the caller had there cannot make two equal
    // masks differ.
    if (skip > 1)
        memcpy(addmask_key + 1, rn_ones + 1, skip - 1);
    int m0 = mlen;
    if (m0 > skip)
        memcpy(addmask_key + skip, netmask + skip, mlen - skip);
    caddr_t cp;
    // Trailing zero bytes are dropped so that padding does not matter: with skip 4, a mask of
    // length 8 ending in ff ff ff 00 is stored with length 7.
    for (cp = addmask_key + mlen; cp > addmask_key && cp[-1] == 0;)
        cp--;
    mlen = static_cast<int>(cp - addmask_key);
    if (mlen <= skip) {
        // If this mask was shorter than an earlier one, older bytes remain beyond m0, so
        // last_zeroed must stay as it is.
        if (m0 >= last_zeroed)
            last_zeroed = mlen;
        return mask_rnhead->rnh_nodes;
    }
    // Clears the rest of a longer earlier mask, because the search may test bits beyond mlen.
    if (m0 < last_zeroed)
        memset(addmask_key + m0, 0, last_zeroed - m0);
    *addmask_key = static_cast<char>(last_zeroed = mlen);
    struct radix_node* x = rn_search(addmask_key, rn_masktop);
    if (memcmp(addmask_key, x->rn_key, mlen) != 0)
        x = nullptr;
    if (x || search)
        return x;
    // One block holds the leaf, its internal node and the mask's bytes, so the interned key lives
    // as long as its nodes.
    size_t size = max_keylen + 2 * sizeof(*x);
    x = static_cast<struct radix_node*>(malloc(size, M_RTABLE, M_NOWAIT));
    struct radix_node* saved_x = x;
    if (x == nullptr)
        return nullptr;
    memset(x, 0, size);
    netmask = cp = reinterpret_cast<caddr_t>(x + 2);
    memcpy(cp, addmask_key, mlen);
    int maskduplicated;
    x = rn_insert(cp, mask_rnhead, &maskduplicated, x);
    if (maskduplicated) {
        log(LOG_ERR, "rn_addmask: mask impossibly already in tree");
        free(saved_x, M_RTABLE);
        return x;
    }
    // The index of the mask's first zero bit, and whether it is a prefix.
    caddr_t cplim = netmask + mlen;
    int isnormal = 1;
    int b = 0;
    for (cp = netmask + skip; cp < cplim && static_cast<u_char>(*cp) == 0xff;)
        cp++;
    // If all bytes are ff, b stays 0 and the index is 8 * mlen. With skip 4 and ff ff e0 in bytes
    // 4 to 6, cp stops at byte 6 with b = 3, so the index is 51 and rn_bit is -52.
    if (cp != cplim) {
        for (int j = 0x80; (j & *cp) != 0; j >>= 1)
            b++;
        // Trailing zeros are gone, so a byte other than ff before the last one means that set bits
        // follow a gap.
        if (static_cast<u_char>(*cp) != normal_chars[b] || cp != cplim - 1)
            isnormal = 0;
    }
    b += static_cast<int>(cp - netmask) << 3;
    x->rn_bit = -1 - b;
    if (isnormal)
        x->rn_flags |= RNF_NORMAL;
    return x;
}

// The key and both treenodes are linked in, not copied, so they must stay in place while the route
// is in the tree. Null means that the mask could not be interned or that this key and mask are
// already present; the route tree is then unchanged.
struct radix_node* _rn_addroute(void* v_arg, void* n_arg, struct radix_node_head* head,
                                struct radix_node treenodes[2]) {
    caddr_t v = static_cast<caddr_t>(v_arg);
    caddr_t netmask = static_cast<caddr_t>(n_arg);
    struct radix_node *t, *x = nullptr, *tt;
    struct radix_node* top = head->rnh_treetop;
    int b = 0, b_leaf = 0, keyduplicated;
    struct radix_mask *m, **mp;

    // Masks are interned, so equal masks are one pointer.
    if (netmask) {
        x = rn_addmask(netmask, 0, top->rn_offset);
        if (x == nullptr)
            return nullptr;
        b_leaf = x->rn_bit;
        b = -1 - x->rn_bit;
        netmask = x->rn_key;
    }
    struct radix_node* saved_tt = tt = rn_insert(v, head, &keyduplicated, treenodes);
    if (keyduplicated) {
        // Odd masks do not sort in one order by bit and by bytes, so the
        // place a mask would take says nothing of whether the chain has it:
        // the whole chain is looked at.
        for (t = tt; t; t = t->rn_dupedkey)
            if (t->rn_mask == netmask)
                return nullptr;
        // The chain of one key is sorted most specific first.
        for (t = tt; tt; t = tt, tt = tt->rn_dupedkey) {
            // A host route goes first. Otherwise the new leaf goes before the first leaf whose
            // mask ends earlier, is refined by the new mask, or loses in byte order.
            if (netmask == nullptr ||
                (tt->rn_mask && (b_leaf < tt->rn_bit || rn_refines(netmask, tt->rn_mask) ||
                                 rn_lexobetter(netmask, tt->rn_mask))))
                break;
        }
        if (tt == saved_tt) {
            // x is needed for the parent below, but it still has to be the mask's leaf when rn_bit
            // and the flags are copied from it.
            struct radix_node* xx = x;
            // New head of the chain: it takes the old head's place under the parent.
            (tt = treenodes)->rn_dupedkey = t;
            tt->rn_flags = t->rn_flags;
            tt->rn_parent = x = t->rn_parent;
            // Within a chain, rn_parent of a later leaf is the leaf before it; only the first
            // leaf's parent is an internal node.
            t->rn_parent = tt;
            if (x->rn_left == t)
                x->rn_left = tt;
            else
                x->rn_right = tt;
            saved_tt = tt;
            x = xx;
        } else {
            (tt = treenodes)->rn_dupedkey = t->rn_dupedkey;
            t->rn_dupedkey = tt;
            tt->rn_parent = t;
            if (tt->rn_dupedkey)
                tt->rn_dupedkey->rn_parent = tt;
        }
        tt->rn_key = v;
        tt->rn_bit = -1;
        tt->rn_flags = RNF_ACTIVE;
        tt->rn_mask = nullptr;
        tt->rn_mklist = nullptr;
        // A duplicate key needs no internal node. The cleared flag tells rn_delete that this
        // second node is free.
        treenodes[1].rn_flags = 0;
    }
    if (netmask) {
        tt->rn_mask = netmask;
        tt->rn_bit = x->rn_bit;
        tt->rn_flags |= x->rn_flags & RNF_NORMAL;
    }
    t = saved_tt->rn_parent;
    if (!keyduplicated) {
        // The new internal node takes the annotations of masks ending at or before its bit.
        b_leaf = -1 - t->rn_bit;
        x = (t->rn_right == saved_tt) ? t->rn_left : t->rn_right;
        // The sibling is a leaf chain. Its masks may not have reached the old parent and so have
        // no annotation, but they can reach the new node just above them.
        if (x->rn_bit < 0) {
            for (mp = &t->rn_mklist; x; x = x->rn_dupedkey)
                if (x->rn_mask && x->rn_bit >= b_leaf && x->rn_mklist == nullptr) {
                    *mp = m = rn_new_radix_mask(x, nullptr);
                    if (m)
                        mp = &m->rm_mklist;
                }
        } else if (x->rn_mklist) {
            // The list is sorted, so one cut divides it: longer masks stay with the sibling and
            // the rest moves up.
            for (mp = &x->rn_mklist; (m = *mp); mp = &m->rm_mklist)
                if (m->rm_bit >= b_leaf)
                    break;
            t->rn_mklist = m;
            *mp = nullptr;
        }
    }
    // The annotation goes on the highest ancestor the mask reaches.
    if (netmask == nullptr || b > t->rn_bit)
        return tt;
    b_leaf = tt->rn_bit;
    // Climbs while the tested bit is at or past the mask's end. x is then the highest node whose
    // whole subtree shares the bits that the mask covers.
    do {
        x = t;
        t = t->rn_parent;
    } while (b <= t->rn_bit && x != top);
    for (mp = &x->rn_mklist; (m = *mp); mp = &m->rm_mklist) {
        if (m->rm_bit < b_leaf)
            continue;
        if (m->rm_bit > b_leaf)
            break;
        caddr_t mmask;
        if (m->rm_flags & RNF_NORMAL) {
            mmask = m->rm_leaf->rn_mask;
            if (tt->rn_flags & RNF_NORMAL) {
                log(LOG_ERR, "Non-unique normal route, mask not entered\n");
                return tt;
            }
        } else {
            mmask = m->rm_mask;
        }
        // Only masks that are not prefixes are shared in this way; one annotation serves all the
        // leaves with that mask below this node.
        if (mmask == netmask) {
            m->rm_refs++;
            tt->rn_mklist = m;
            return tt;
        }
        if (rn_refines(netmask, mmask) || rn_lexobetter(netmask, mmask))
            break;
    }
    *mp = rn_new_radix_mask(tt, *mp);
    return tt;
}

// Unlinks one route and returns its pair of nodes, which the tree then no longer uses. Null means
// that the route was not found, is an end node, or has an annotation that does not fit it. The
// mask stays interned.
struct radix_node* rn_delete(void* v_arg, void* netmask_arg, struct radix_node_head* head) {
    caddr_t v = static_cast<caddr_t>(v_arg);
    caddr_t netmask = static_cast<caddr_t>(netmask_arg);
    struct radix_node *t, *p, *x = head->rnh_treetop, *tt;
    struct radix_mask *m, *saved_m, **mp;
    struct radix_node* top = x;
    int head_off = x->rn_offset;
    int vlen = keylen(v);
    tt = rn_search(v, x);
    struct radix_node* saved_tt = tt;
    struct radix_node* dupedkey;
    int b;
    if (vlen > head_off && memcmp(v + head_off, tt->rn_key + head_off, vlen - head_off) != 0)
        return nullptr;
    if (netmask) {
        x = rn_addmask(netmask, 1, head_off);
        if (x == nullptr)
            return nullptr;
        netmask = x->rn_key;
    }
    while (tt->rn_mask != netmask)
        if ((tt = tt->rn_dupedkey) == nullptr)
            return nullptr;
    // Release the route's annotation.
    if (tt->rn_mask == nullptr || (saved_m = m = tt->rn_mklist) == nullptr)
        goto on1;
    if (tt->rn_flags & RNF_NORMAL) {
        // A prefix annotation names a single leaf, so it must be this one and have no other
        // sharers.
        if (m->rm_leaf != tt || m->rm_refs > 0) {
            log(LOG_ERR, "rn_delete: inconsistent annotation\n");
            return nullptr;
        }
    } else {
        if (m->rm_mask != tt->rn_mask) {
            log(LOG_ERR, "rn_delete: inconsistent annotation\n");
            goto on1;
        }
        // Other leaves still use the annotation. It holds the interned mask and not this leaf, so
        // it can stay.
        if (--m->rm_refs >= 0)
            goto on1;
    }
    b = -1 - tt->rn_bit;
    t = saved_tt->rn_parent;
    if (b > t->rn_bit)
        goto on1;
    // The same climb as in _rn_addroute, so it ends at the node where the annotation was hung.
    do {
        x = t;
        t = t->rn_parent;
    } while (b <= t->rn_bit && x != top);
    for (mp = &x->rn_mklist; (m = *mp); mp = &m->rm_mklist)
        if (m == saved_m) {
            *mp = m->rm_mklist;
            mk_free(m);
            break;
        }
    if (m == nullptr) {
        log(LOG_ERR, "rn_delete: couldn't find our annotation\n");
        if (tt->rn_flags & RNF_NORMAL)
            return nullptr;
    }
on1:
    // End nodes lie inside the head and bound every search and walk, so they are never removed.
    if (tt->rn_flags & RNF_ROOT)
        return nullptr;
    tt->rn_mklist = nullptr;
    t = tt->rn_parent;
    dupedkey = saved_tt->rn_dupedkey;
    if (dupedkey) {
        // Unlink from the chain; t is the node above tt (the internal node for the head).
        if (tt == saved_tt) {
            x = dupedkey;
            x->rn_parent = t;
            if (t->rn_left == tt)
                t->rn_left = x;
            else
                t->rn_right = x;
        } else {
            for (x = p = saved_tt; p && p->rn_dupedkey != tt;)
                p = p->rn_dupedkey;
            if (p) {
                p->rn_dupedkey = tt->rn_dupedkey;
                if (tt->rn_dupedkey)
                    tt->rn_dupedkey->rn_parent = p;
            } else {
                log(LOG_ERR, "rn_delete: couldn't find us\n");
            }
        }
        // The chain's internal node may be ours: move it into the remaining head's pair.
        t = tt + 1;
        // The remaining leaf joined as a duplicate, so its second node is free to take the copy.
        // The head was replaced above, before the copy, so the copied child pointers are already
        // correct.
        if (t->rn_flags & RNF_ACTIVE) {
            *++x = *t;
            p = t->rn_parent;
            if (p->rn_left == t)
                p->rn_left = x;
            else
                p->rn_right = x;
            x->rn_left->rn_parent = x;
            x->rn_right->rn_parent = x;
        }
        goto out;
    }
    // The leaf was alone, so its internal node has nothing left to decide and the sibling takes
    // that node's place.
    x = (t->rn_left == tt) ? t->rn_right : t->rn_left;
    p = t->rn_parent;
    if (p->rn_right == t)
        p->rn_right = x;
    else
        p->rn_left = x;
    x->rn_parent = p;
    // Hand the removed node's annotations down to the sibling.
    if (t->rn_mklist) {
        if (x->rn_bit >= 0) {
            // The sibling's own masks end after t's bit and t's end at or before it, so appending
            // keeps the list sorted.
            for (mp = &x->rn_mklist; (m = *mp);)
                mp = &m->rm_mklist;
            *mp = t->rn_mklist;
        } else {
            // Each annotation belongs to a leaf of the sibling's chain, which
            // needs it no more. The list is sorted by bit while the chain may
            // put a mask that wins in byte order first, so each annotation's
            // leaf is looked for in the whole chain.
            for (m = t->rn_mklist; m;) {
                struct radix_mask* mm = m->rm_mklist;
                struct radix_node* owner = x;
                while (owner && owner->rn_mklist != m)
                    owner = owner->rn_dupedkey;
                if (owner) {
                    owner->rn_mklist = nullptr;
                    if (--(m->rm_refs) < 0)
                        mk_free(m);
                } else {
                    log(LOG_ERR, "rn_delete: Orphaned Mask %p at %p\n", static_cast<void*>(m), static_cast<void*>(x));
                }
                m = mm;
            }
        }
    }
    // The removed internal node may belong to another pair: put ours in its place.
    x = tt + 1;
    // Our second node may be in use elsewhere in the tree, while t is now free but belongs to a
    // pair that stays. After the move, nothing in the tree points into the pair being returned.
    if (t != x) {
        *t = *x;
        t->rn_left->rn_parent = t;
        t->rn_right->rn_parent = t;
        p = x->rn_parent;
        if (p->rn_left == x)
            p->rn_left = t;
        else
            p->rn_right = t;
    }
out:
    tt->rn_flags &= ~RNF_ACTIVE;
    tt[1].rn_flags &= ~RNF_ACTIVE;
    return tt;
}

namespace {
// Calls f on every non-end leaf from the leftmost leaf under `from` up to the
// end of that subtree (or of the tree), finding the next leaf first so that f
// may delete the one it is given.
int walk_from(struct radix_node* rn, int stop_bit, walktree_f_t* f, void* w) {
    while (rn->rn_bit >= 0)
        rn = rn->rn_left;
    for (;;) {
        struct radix_node* base = rn;
        bool stopping = false;
        // Climbs while coming from the right, since everything below is then done. The flag on the
        // top node ends the climb, as the top is its own parent.
        while (rn->rn_parent->rn_right == rn && (rn->rn_flags & RNF_ROOT) == 0) {
            rn = rn->rn_parent;
            if (rn->rn_bit <= stop_bit)
                stopping = true;
        }
        struct radix_node* next = rn->rn_parent->rn_right;
        while (next->rn_bit >= 0)
            next = next->rn_left;
        // The next leaf of the chain is read before f runs, since f may unlink the current one. A
        // nonzero result from f ends the walk and is returned.
        while ((rn = base) != nullptr) {
            base = rn->rn_dupedkey;
            int error;
            if (!(rn->rn_flags & RNF_ROOT) && (error = f(rn, w)) != 0)
                return error;
        }
        if (stopping || (next->rn_flags & RNF_ROOT))
            return 0;
        rn = next;
    }
}
}  // namespace

// Internal nodes have rn_bit of 0 or more, so a stop bit of -1 never ends the walk early.
int rn_walktree(struct radix_node_head* h, walktree_f_t* f, void* w) {
    return walk_from(h->rnh_treetop, -1, f, w);
}

// Visits the routes whose keys agree with a under the mask m; the result is 0 if there are none,
// or if f never returns nonzero.
int rn_walktree_from(struct radix_node_head* h, void* a_arg, void* m_arg, walktree_f_t* f, void* w) {
    const u_char* a = static_cast<const u_char*>(a_arg);
    const u_char* m = static_cast<const u_char*>(m_arg);
    // Descend along the key while the tested bits lie inside the mask.
    struct radix_node* rn = h->rnh_treetop;
    while (rn->rn_bit >= 0 && (rn->rn_bmask & m[rn->rn_offset]))
        rn = (rn->rn_bmask & a[rn->rn_offset]) ? rn->rn_right : rn->rn_left;
    // Every key under rn shares the untested bits: check one against the key.
    struct radix_node* leaf = rn;
    while (leaf->rn_bit >= 0)
        leaf = leaf->rn_left;
    int off = h->rnh_treetop->rn_offset;
    for (int i = off; i < keylen(m); i++)
        if ((a[i] ^ static_cast<u_char>(leaf->rn_key[i])) & m[i])
            return 0;
    // A leaf's negative rn_bit would not stop walk_from at the end of this chain, so the chain is
    // walked here.
    if (rn->rn_bit < 0) {
        for (struct radix_node* x = rn; x;) {
            struct radix_node* next = x->rn_dupedkey;
            int error;
            if (!(x->rn_flags & RNF_ROOT) && (error = f(x, w)) != 0)
                return error;
            x = next;
        }
        return 0;
    }
    return walk_from(rn, rn->rn_bit, f, w);
}

// off is in bits: 32 makes searches and comparisons start at byte 4. Returns 1 if the head was
// made or already exists, and 0 without memory.
int _rn_inithead(void** head, int off) {
    if (*head)
        return 1;
    auto* rnh = static_cast<struct radix_node_head*>(malloc(sizeof(struct radix_node_head), M_RTABLE, M_NOWAIT));
    if (rnh == nullptr)
        return 0;
    memset(rnh, 0, sizeof(*rnh));
    *head = rnh;
    struct radix_node* t = rn_newpair(rn_zeros, off, rnh->rnh_nodes);
    struct radix_node* ttt = rnh->rnh_nodes + 2;
    t->rn_right = ttt;
    // The top is its own parent, so climbs need no null test.
    t->rn_parent = t;
    struct radix_node* tt = t->rn_left;
    tt->rn_flags = t->rn_flags = RNF_ROOT | RNF_ACTIVE;
    tt->rn_bit = static_cast<short>(-1 - off);
    *ttt = *tt;
    ttt->rn_key = rn_ones;
    rnh->rnh_addaddr = _rn_addroute;
    rnh->rnh_deladdr = rn_delete;
    rnh->rnh_matchaddr = _rn_match;
    rnh->rnh_lookup = rn_lookup;
    rnh->rnh_walktree = rn_walktree;
    rnh->rnh_walktree_from = rn_walktree_from;
    rnh->rnh_treetop = t;
    return 1;
}

// Needs the domain list to be complete, because the longest route key found there fixes the buffer
// sizes. With no length found, nothing is allocated.
void rn_init(void) {
    for (struct domain* dom = get_domains(); dom; dom = dom->dom_next)
        if (dom->dom_maxrtkey > max_keylen)
            max_keylen = dom->dom_maxrtkey;
    if (max_keylen == 0) {
        log(LOG_ERR, "rn_init: radix functions require max_keylen be set\n");
        return;
    }
    rn_zeros = static_cast<char*>(malloc(3 * max_keylen, M_RTABLE, M_NOWAIT));
    if (rn_zeros == nullptr) {
        Koral_driverReloadRequest("rn_init");
        return;
    }
    memset(rn_zeros, 0, 3 * max_keylen);
    rn_ones = rn_zeros + max_keylen;
    addmask_key = rn_ones + max_keylen;
    memset(rn_ones, 0xff, max_keylen);
    if (_rn_inithead(reinterpret_cast<void**>(&mask_rnhead), 0) == 0)
        Koral_driverReloadRequest("rn_init 2");
}

// Returns to the state rn_init starts from. max_keylen must be cleared because rn_init only raises
// it, and last_zeroed because the next scratch key begins as all zeros.
void rn_reset(void) {
    max_keylen = 0;
    mask_rnhead = nullptr;
    rn_zeros = rn_ones = addmask_key = nullptr;
    rn_mkfreelist = nullptr;
    last_zeroed = 0;
}
