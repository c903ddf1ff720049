/* Entry point of the resource-only libraries: they hold no code, so every
   attach and detach simply succeeds. */
int __stdcall DllEntry(void* module, unsigned long reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
