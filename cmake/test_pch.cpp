// The source of the test programs' precompiled header: the header holds
// everything; this file only gives it a target to be compiled with.
