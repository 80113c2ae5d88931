// The singly-linked list, list and tail queue macros of the BSD kernel, as far
// as the stack uses them.
#pragma once

// Links structures through fields embedded in them, so no list operation allocates memory. The
// singly-linked form can unlink only its head; the list form can unlink any element without
// knowing the head; the tail queue also appends in constant time. Heads must be initialised before
// an insertion, and an element can be on just one list per link field. Arguments are expanded
// several times and must have no side effects.
#define SLIST_HEAD(name, type) struct name { struct type* slh_first; }
#define SLIST_ENTRY(type) struct { struct type* sle_next; }
#define SLIST_FIRST(head) ((head)->slh_first)
#define SLIST_EMPTY(head) ((head)->slh_first == NULL)
#define SLIST_NEXT(elm, field) ((elm)->field.sle_next)
#define SLIST_INIT(head) ((head)->slh_first = NULL)
#define SLIST_INSERT_HEAD(head, elm, field)             \
    do {                                                \
        (elm)->field.sle_next = (head)->slh_first;      \
        (head)->slh_first = (elm);                      \
    } while (0)
// The list must not be empty, as the first element is read unchecked.
#define SLIST_REMOVE_HEAD(head, field) ((head)->slh_first = (head)->slh_first->field.sle_next)

#define LIST_HEAD(name, type) struct name { struct type* lh_first; }
// le_prev holds the address of the pointer that leads to this element, either the head's lh_first
// or the previous element's le_next.
#define LIST_ENTRY(type) struct { struct type* le_next; struct type** le_prev; }
#define LIST_FIRST(head) ((head)->lh_first)
#define LIST_INIT(head) ((head)->lh_first = NULL)
#define LIST_NEXT(elm, field) ((elm)->field.le_next)
#define LIST_INSERT_HEAD(head, elm, field)                                \
    do {                                                                  \
        if (((elm)->field.le_next = (head)->lh_first) != NULL)            \
            (head)->lh_first->field.le_prev = &(elm)->field.le_next;      \
        (head)->lh_first = (elm);                                         \
        (elm)->field.le_prev = &(head)->lh_first;                         \
    } while (0)
// Writing through le_prev handles first and later elements alike. The element's own links keep
// their old values.
#define LIST_REMOVE(elm, field)                                           \
    do {                                                                  \
        if ((elm)->field.le_next != NULL)                                 \
            (elm)->field.le_next->field.le_prev = (elm)->field.le_prev;   \
        *(elm)->field.le_prev = (elm)->field.le_next;                     \
    } while (0)

// tqh_last addresses the final tqe_next, or tqh_first when the queue is empty, which is why a
// zeroed head is not yet a valid one.
#define TAILQ_HEAD(name, type) struct name { struct type* tqh_first; struct type** tqh_last; }
#define TAILQ_ENTRY(type) struct { struct type* tqe_next; struct type** tqe_prev; }
#define TAILQ_FIRST(head) ((head)->tqh_first)
#define TAILQ_NEXT(elm, field) ((elm)->field.tqe_next)
#define TAILQ_INIT(head)                                \
    do {                                                \
        (head)->tqh_first = NULL;                       \
        (head)->tqh_last = &(head)->tqh_first;          \
    } while (0)
#define TAILQ_EMPTY(head) ((head)->tqh_first == NULL)
// Only an insertion into an empty queue moves tqh_last, since the new element is then also the
// last.
#define TAILQ_INSERT_HEAD(head, elm, field)                              \
    do {                                                                 \
        if (((elm)->field.tqe_next = (head)->tqh_first) != NULL)         \
            (head)->tqh_first->field.tqe_prev = &(elm)->field.tqe_next;  \
        else                                                             \
            (head)->tqh_last = &(elm)->field.tqe_next;                   \
        (head)->tqh_first = (elm);                                       \
        (elm)->field.tqe_prev = &(head)->tqh_first;                      \
    } while (0)
// The store through the old tqh_last sets tqh_first or the last element's link, so it must precede
// the update of tqh_last.
#define TAILQ_INSERT_TAIL(head, elm, field)             \
    do {                                                \
        (elm)->field.tqe_next = NULL;                   \
        (elm)->field.tqe_prev = (head)->tqh_last;       \
        *(head)->tqh_last = (elm);                      \
        (head)->tqh_last = &(elm)->field.tqe_next;      \
    } while (0)
// Removing the last element moves tqh_last back to its tqe_prev. For a sole element that is
// &tqh_first, which restores the empty state.
#define TAILQ_REMOVE(head, elm, field)                                        \
    do {                                                                      \
        if ((elm)->field.tqe_next != NULL)                                    \
            (elm)->field.tqe_next->field.tqe_prev = (elm)->field.tqe_prev;    \
        else                                                                  \
            (head)->tqh_last = (elm)->field.tqe_prev;                         \
        *(elm)->field.tqe_prev = (elm)->field.tqe_next;                       \
    } while (0)
