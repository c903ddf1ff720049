// CCmdEnv: the scripts' named text variables, one store for the process, in
// the order they were first set. Names compare exactly ("Path" and "PATH"
// are two variables). The store has no lock: only the play thread uses it,
// and one play runs at a time.
#pragma once

#include "ce/ce.h"

#include <list>
#include <string>
#include <vector>

struct StringPair {
    std::u16string name;
    std::u16string value;
};

class CCmdEnv {
  public:
    StringPair* FindVar(std::u16string_view name);
    // A name "%X%" (more than 2 characters) whose X is defined becomes X.
    // True when the (possibly replaced) name is defined; value := its value.
    bool GetVar(std::u16string& name, std::u16string& value);
    // "%X%" as the name with X defined sets the variable X names; "%Y%" as
    // the value with Y defined stores Y's value.
    void SetVar(std::u16string_view name, std::u16string_view value);
    // True when it existed.
    bool Remove(std::u16string_view name);
    void Clear();
    bool Empty() const { return m_pairs.empty(); }
    // The pairs in name order (the sorted index, built when it is not valid).
    const std::vector<StringPair*>& Sorted();

  private:
    std::list<StringPair> m_pairs;
    std::vector<StringPair*> m_index; // valid while not empty
};

extern CCmdEnv g_CmdEnv;

// -1, 0, 1 by exact comparison of the names.
int CompareEnvVarNames(const StringPair* a, const StringPair* b);

// Expansion of "%NAME%" references until the text is stable (see the
// interpreter). A text that grows past kExpandMaxChars, or that is still
// changing after kExpandMaxPasses passes, stops expanding with one warning.
constexpr size_t kExpandMaxChars = 32768;
constexpr int kExpandMaxPasses = 1000;
void ExpandVars(std::u16string& text, CCmdEnv& env = g_CmdEnv);
