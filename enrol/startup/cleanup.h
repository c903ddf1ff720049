// Tidying the bootstrap agent folder after the run when the installed agent
// chose another folder.
#pragma once

void CleanUpAfterSync();
