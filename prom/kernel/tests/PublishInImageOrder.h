// Hosted tests that start the PROM from its publish list: the hosted process
// ran the static constructors forward, the image's __main runs them backward,
// so the list is published from its far end.
#pragma once
#include <vector>
#include "prom/kernel/PromKernelPublish.h"

inline void publishInImageOrder(PromInterface* area) {
    std::vector<PromKernelPublish*> records;
    for (PromKernelPublish* r = PromKernelPublish::list; r; r = r->next)
        records.push_back(r);
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if ((*it)->publish)
            (*it)->publish(area);
}
