// The modules a program registers at start-up, their kernels and variables. A module
// is only read when first needed (the first launch of one of its kernels, or the
// first use of one of its variables), so a damaged module cannot crash start-up; a
// failed load is reported every time the module is needed again.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/status.h"
#include "exec/executor.h"
#include "ptx/decoded.h"

namespace cpudev::runtime {

struct ModuleEntry;

struct FunctionEntry {
  ModuleEntry* module = nullptr;
  const void* hostFunction = nullptr;
  std::string deviceName;  // the mangled entry name
  const ptx::Kernel* kernel = nullptr;  // set when the module is parsed; null if absent
};

struct VariableEntry {
  ModuleEntry* module = nullptr;
  const void* hostVariable = nullptr;  // the host shadow the program passes as symbol
  std::string deviceName;
  uint64_t size = 0;
  bool constant = false;
  void** managedSlot = nullptr;  // __managed__: where the program reads the address
  int64_t index = -1;            // in the parsed module's variables; -1 if absent
};

// A loaded module: what launches and symbol copies need.
struct LoadedModule {
  const ptx::Module* module = nullptr;
  const std::vector<uint64_t>* variableAddresses = nullptr;
  exec::KernelCache* cache = nullptr;
};

struct ModuleEntry {
  void* handleSlot = nullptr;  // the program's handle points here
  const void* wrapper = nullptr;
  std::string name;  // for messages: the program file, and the module's number
  bool registered = true;
  uint32_t number = 0;  // 1-based, in registration order
  std::vector<FunctionEntry*> functions;
  std::vector<VariableEntry*> variables;

  std::mutex loadMutex;
  bool parsed = false;  // parse attempted; parseStatus holds the outcome
  Status parseStatus;
  ptx::Module module;
  bool variablesReady = false;
  std::vector<uint64_t> variableAddresses;  // indexed like module.variables
  // The executor's preparation of the kernels, so that a launch after the first does
  // not prepare its kernel again; as long-lived as `module`.
  exec::KernelCache kernelCache;
};

class ModuleRegistry {
 public:
  void** registerModule(const void* wrapper);
  void registerFunction(void** handle, const void* hostFunction, const char* deviceName);
  void registerVariable(void** handle, const void* hostVariable, const char* deviceName,
                        uint64_t size, bool constant, void** managedSlot);
  void unregisterModule(void** handle);

  ModuleEntry* findModule(void** handle) const;
  // A kernel by its host-side entry address or by the handle __cudaGetKernel gave.
  FunctionEntry* findFunction(const void* address) const;
  VariableEntry* findVariable(const void* hostVariable) const;

  // Reads, selects and parses the module's PTX once, then gives its global and const
  // variables device memory (again after a reset). A failure is returned every time.
  Status load(ModuleEntry& entry, LoadedModule& out);
  // The device address of a registered variable, loading its module if need be;
  // address 0 when the module's PTX does not define it.
  Status variableAddress(VariableEntry& variable, uint64_t& address);

  // cudaDeviceReset: every module's variables lose their memory and get fresh
  // initial values at the next use.
  void resetVariables();

 private:
  Status loadLocked(ModuleEntry& entry);
  Status parseLocked(ModuleEntry& entry);
  Status allocateVariablesLocked(ModuleEntry& entry);
  void releaseVariablesLocked(ModuleEntry& entry);
  std::string moduleName(const ModuleEntry& entry) const;

  mutable std::mutex mutex_;
  // Entries are never freed: a program may keep a kernel handle past unregistration,
  // and a lookup must fail then rather than touch freed memory.
  std::deque<ModuleEntry> modules_;
  std::deque<FunctionEntry> functions_;
  std::deque<VariableEntry> variables_;
  std::unordered_map<const void*, FunctionEntry*> functionsByAddress_;
  std::unordered_map<const void*, VariableEntry*> variablesByAddress_;
};

ModuleRegistry& modules();

}  // namespace cpudev::runtime
