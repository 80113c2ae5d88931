// The PATRICIA (radix) tree of the routing tables and of the netmask set.
// Keys and masks are byte strings whose first byte is their length.
#pragma once
#include "net/bsd/sys/bsd_types.h"

struct radix_mask;

struct radix_node {
    struct radix_mask* rn_mklist;  // annotations of masks ending here
    struct radix_node* rn_parent;
    short rn_bit;                  // tested bit, or -1 - index of the mask
    char rn_bmask;                 // byte mask of the tested bit
    u_char rn_flags;
    union {
        struct {
            caddr_t rn_Key;
            caddr_t rn_Mask;
            struct radix_node* rn_Dupedkey;
        } rn_leaf;
        struct {
            int rn_Off;  // byte offset of the tested bit
            struct radix_node* rn_L;
            struct radix_node* rn_R;
        } rn_node;
    } rn_u;
};

#define RNF_NORMAL 1  // the mask is a contiguous prefix
#define RNF_ROOT 2    // one of the three nodes of a head
#define RNF_ACTIVE 4  // in use in the tree

#define rn_dupedkey rn_u.rn_leaf.rn_Dupedkey
#define rn_key rn_u.rn_leaf.rn_Key
#define rn_mask rn_u.rn_leaf.rn_Mask
#define rn_offset rn_u.rn_node.rn_Off
#define rn_left rn_u.rn_node.rn_L
#define rn_right rn_u.rn_node.rn_R

struct radix_mask {
    short rm_bit;
    char rm_unused;
    u_char rm_flags;
    struct radix_mask* rm_mklist;
    union {
        caddr_t rmu_mask;              // a non-NORMAL mask
        struct radix_node* rmu_leaf;   // the leaf of a NORMAL one
    } rm_rmu;
    int rm_refs;
};

#define rm_mask rm_rmu.rmu_mask
#define rm_leaf rm_rmu.rmu_leaf

typedef int walktree_f_t(struct radix_node*, void*);

struct radix_node_head {
    struct radix_node* rnh_treetop;
    int rnh_addrsize;
    int rnh_pktsize;
    struct radix_node* (*rnh_addaddr)(void* v, void* mask, struct radix_node_head* head,
                                      struct radix_node nodes[]);
    struct radix_node* (*rnh_addpkt)(void* v, void* mask, struct radix_node_head* head,
                                     struct radix_node nodes[]);
    struct radix_node* (*rnh_deladdr)(void* v, void* mask, struct radix_node_head* head);
    struct radix_node* (*rnh_delpkt)(void* v, void* mask, struct radix_node_head* head);
    struct radix_node* (*rnh_matchaddr)(void* v, struct radix_node_head* head);
    struct radix_node* (*rnh_lookup)(void* v, void* mask, struct radix_node_head* head);
    struct radix_node* (*rnh_matchpkt)(void* v, struct radix_node_head* head);
    int (*rnh_walktree)(struct radix_node_head* head, walktree_f_t* f, void* w);
    int (*rnh_walktree_from)(struct radix_node_head* head, void* a, void* m, walktree_f_t* f, void* w);
    void (*rnh_close)(struct radix_node* rn, struct radix_node_head* head);
    struct radix_node rnh_nodes[3];  // left end, top, right end
};

#if defined(__i386__)
static_assert(sizeof(struct radix_node) == 24, "a radix node is 6 words");
static_assert(sizeof(struct radix_mask) == 16, "a mask annotation is 4 words");
static_assert(sizeof(struct radix_node_head) == 124, "a radix head is 124 bytes");
#endif

// The owner's exported entries (`nf` slots 11 to 13) carry a leading '_';
// inside "RoutingTable" the plain names call them directly.
int _rn_inithead(void** head, int off);
struct radix_node* _rn_addroute(void* v, void* mask, struct radix_node_head* head, struct radix_node nodes[]);
struct radix_node* _rn_match(void* v, struct radix_node_head* head);

void rn_init(void);
struct radix_node* rn_delete(void* v, void* mask, struct radix_node_head* head);
struct radix_node* rn_lookup(void* v, void* mask, struct radix_node_head* head);
struct radix_node* rn_search(void* v, struct radix_node* head);
struct radix_node* rn_search_m(void* v, struct radix_node* head, void* mask);
struct radix_node* rn_addmask(void* mask, int search, int skip);
int rn_walktree(struct radix_node_head* head, walktree_f_t* f, void* w);
int rn_walktree_from(struct radix_node_head* head, void* a, void* m, walktree_f_t* f, void* w);
int rn_refines(void* m, void* n);

// Module state, reset by the routing table's library init.
extern int max_keylen;
extern struct radix_node_head* mask_rnhead;
extern char* rn_zeros;
extern char* rn_ones;
void rn_reset(void);
