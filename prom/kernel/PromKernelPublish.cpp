/*
 * Builds a linked list during static construction: each record pushes itself at the head, which is
 * zero before any constructor runs.
 */
#include "prom/kernel/PromKernelPublish.h"

PromKernelPublish* PromKernelPublish::list;

PromKernelPublish::PromKernelPublish(PublishFunction function) : next(list), publish(function) {
    list = this;
}

void PromKernelPublish::publishAll(PromInterface* area) {
    for (PromKernelPublish* record = list; record; record = record->next)
        if (record->publish)
            record->publish(area);
}
