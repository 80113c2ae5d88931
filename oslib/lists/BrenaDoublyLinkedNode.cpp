/*
 * Destroys the node alone; the object behind the stored pointer is untouched.
 */
#include "oslib/lists/BrenaDoublyLinkedNode.h"

BrenaDoublyLinkedNode::~BrenaDoublyLinkedNode() {}
