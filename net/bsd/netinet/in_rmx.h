// The Internet routing table's own hooks: cloned host routes that nobody uses
// any more are marked and swept after a while.
#pragma once
#include "net/bsd/sys/route.h"

struct ifaddr;

// Settings (seconds, routes).
extern int rtq_reallyold;
extern int rtq_minreallyold;
extern int rtq_toomany;
extern int rtq_timeout;

// The Internet domain's table-attach hook.
int in_inithead(void** head, int off);
// Export slot 10: deletes the routes of an address (static ones too with del).
void _in_ifadown(struct ifaddr* ifa, int del);
// Deletes every marked route (IP's drain).
void in_rtqdrain(void);
void in_rmx_zero_statics(void);

// The table hooks themselves.
struct radix_node* in_addroute(void* v_arg, void* n_arg, struct radix_node_head* head,
                               struct radix_node* treenodes);
struct radix_node* in_matroute(void* v_arg, struct radix_node_head* head);
void in_clsroute(struct radix_node* rn, struct radix_node_head* head);
void in_rtqtimo(void* rock);
