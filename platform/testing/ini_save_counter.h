// Counts the saves of INI files while it lives: the opens of a save's
// temporary file ("<name>~") that the file layer's change hook sees.
#pragma once

#include "ce/files/internal.h"

namespace ini_testing {

class SaveCounter {
  public:
    SaveCounter() {
        Count() = 0;
        ce::files::SetChangeHook(OnChange);
    }
    ~SaveCounter() { ce::files::SetChangeHook(nullptr); }
    SaveCounter(const SaveCounter&) = delete;
    SaveCounter& operator=(const SaveCounter&) = delete;
    int Saves() const { return Count(); }

  private:
    static int& Count() {
        static int saves = 0;
        return saves;
    }
    static void OnChange(const ce::MappedPath& path, ce::files::Change change) {
        if (change == ce::files::Change::Open && path.leaf.size() > 1 && path.leaf.back() == '~')
            ++Count();
    }
};

} // namespace ini_testing
