/*
 * Holds the reader's virtual destructor, through which deletion reaches the derived class.
 */
#include "oslib/reloc/ObjFile.h"

ObjFile::~ObjFile() {}
