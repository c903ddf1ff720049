/* Entry point of the resource-only libraries: they hold no code, so every
   attach and detach simply succeeds. The linker lays the image out around
   it; pe_fixup.py then writes the same two instructions as A32 code, which
   every ARM processor a Windows CE 5.0 device carries can run. */
int __stdcall DllEntry(void* module, unsigned long reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
