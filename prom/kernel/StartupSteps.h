// Steps of the boot administrator that belong to other subsystems: the
// start-up hooks and the loading of the loadable image.
#pragma once

void startKernelHooks();   // start-up hooks and the loader's driver hook
// The loader's driver hook, called by startKernelHooks when a build sets one.
extern int (*loaderDriverHook)();
// Loads the loadable image and calls it: through loadableImageLoader when a
// build sets one, otherwise the board idles with interrupts on.
void loadAndCallImage();
extern void (*loadableImageLoader)();
