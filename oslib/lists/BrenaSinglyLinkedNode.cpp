/*
 * The destructor leaves the object behind the stored pointer alone.
 */
#include "oslib/lists/BrenaSinglyLinkedNode.h"

BrenaSinglyLinkedNode::~BrenaSinglyLinkedNode() {}
