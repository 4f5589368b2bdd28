// Registers, from this translation unit's static initialiser, one sound hand-made
// module and damaged copies of it, as nvcc's start-up code would: the process must
// start quietly, and each damaged module fail at every launch of its kernel. A second
// sound copy is unregistered by its case before the launch. Plain C++, so the
// sanitizer build also watches the bytes the runtime reads here.
#include "damaged_modules.h"

#include <cuda_runtime_api.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "fatbin_image.h"
#include "hostile_case.h"

extern "C" {
void** __cudaRegisterFatBinary(void* fatCubin);
void __cudaRegisterFatBinaryEnd(void** handle);
void __cudaUnregisterFatBinary(void** handle);
void __cudaRegisterFunction(void** handle, const char* hostFun, char* deviceFun, const char* deviceName,
                            int threadLimit, uint3* tid, uint3* bid, dim3* bDim, dim3* gDim, int* wSize);
}

namespace hostile {
namespace {

using namespace fatbin;

constexpr std::string_view kPtx =
    ".version 9.0\n"
    ".target sm_75\n"
    ".address_size 64\n"
    "\n"
    ".visible .entry handMade(\n"
    ".param .u64 handMade_param_0\n"
    ")\n"
    "{\n"
    ".reg .b32 %r<3>;\n"
    ".reg .b64 %rd<5>;\n"
    "\n"
    "ld.param.u64 %rd1, [handMade_param_0];\n"
    "cvta.to.global.u64 %rd2, %rd1;\n"
    "mov.u32 %r1, %tid.x;\n"
    "add.s32 %r2, %r1, 40;\n"
    "mul.wide.u32 %rd3, %r1, 4;\n"
    "add.s64 %rd4, %rd2, %rd3;\n"
    "st.global.u32 [%rd4], %r2;\n"
    "ret;\n"
    "}\n";
static_assert(kHandMadeBase == 40, "the PTX above adds 40");
constexpr size_t kTextBytes = kPtx.size() + 1;
static_assert(kTextBytes >= 256 && kTextBytes < 65536 + 256, "the frame stores the size in 2 bytes");

constexpr size_t kBytes = imageBytes(kTextBytes);
using PtxImage = Image<kBytes>;

template <class Edit>
constexpr PtxImage damaged(Edit edit) {
  PtxImage image = compressedPtxImage<kBytes>(kPtx);
  edit(image);
  return image;
}

constexpr PtxImage kSound = damaged([](PtxImage&) {});
constexpr PtxImage kBadMagic = damaged([](PtxImage& i) { i.bytes[0] ^= 0xFF; });
// The container ends 16 bytes before its entry's payload does.
constexpr PtxImage kTruncatedEntry =
    damaged([](PtxImage& i) { i.put(kContainerSizeAt, i.get(kContainerSizeAt, 8) - 16, 8); });
// A container size no loaded image has room for.
constexpr PtxImage kSizeBeyondTheImage = damaged([](PtxImage& i) { i.put(kContainerSizeAt, uint64_t{1} << 40, 8); });
// Block type 3 is reserved.
constexpr PtxImage kReservedZstdBlock = damaged([](PtxImage& i) { i.bytes[kBlockHeaderAt] |= 0x6; });
// A compressed block whose literals claim tables from a block that never came.
constexpr PtxImage kGarbledZstdBlock = damaged([](PtxImage& i) {
  i.bytes[kBlockHeaderAt] = static_cast<uint8_t>((i.bytes[kBlockHeaderAt] & ~0x6) | 0x4);
  for (size_t k = 0; k < 8; ++k) i.bytes[kBlockDataAt + k] = 0xFF;
});
constexpr PtxImage kZstdSizeDisagrees =
    damaged([](PtxImage& i) { i.put(kUncompressedSizeAt, i.get(kUncompressedSizeAt, 8) + 1, 8); });
// The zstd frame read as an LZ4 block: its first match reaches back before the output.
constexpr PtxImage kZstdMarkedAsLz4 = damaged([](PtxImage& i) { i.put(kFlagsAt, kFlagsAlways | kFlagLz4, 8); });

constexpr Wrapper wrapperOf(const void* container) { return Wrapper{kWrapperMagic, 1, container, nullptr}; }

// The modules, in registration order.
enum Module : size_t {
  kSoundModule,
  kBadMagicModule,
  kTruncatedEntryModule,
  kSizeBeyondTheImageModule,
  kReservedZstdBlockModule,
  kGarbledZstdBlockModule,
  kZstdSizeDisagreesModule,
  kZstdMarkedAsLz4Module,
  kNullWrapperModule,
  kNullContainerModule,
  kUnmappedContainerModule,
  kUnregisteredModule,  // sound; its case unregisters it first
  kModules
};

// No program has anything mapped at this address.
const void* const kUnmapped = reinterpret_cast<const void*>(uintptr_t{0x1000});

// The runtime keeps these addresses, so they live as long as the program.
const Wrapper kWrappers[] = {wrapperOf(kSound.bytes.data()),
                             wrapperOf(kBadMagic.bytes.data()),
                             wrapperOf(kTruncatedEntry.bytes.data()),
                             wrapperOf(kSizeBeyondTheImage.bytes.data()),
                             wrapperOf(kReservedZstdBlock.bytes.data()),
                             wrapperOf(kGarbledZstdBlock.bytes.data()),
                             wrapperOf(kZstdSizeDisagrees.bytes.data()),
                             wrapperOf(kZstdMarkedAsLz4.bytes.data()),
                             {},  // not registered: null is passed instead
                             wrapperOf(nullptr),
                             wrapperOf(kUnmapped),
                             wrapperOf(kSound.bytes.data())};
static_assert(sizeof kWrappers / sizeof kWrappers[0] == kModules, "one wrapper per module");

// A host-side entry per module: distinct bodies, so distinct addresses.
volatile int lastStubEntered = -1;
template <int kIndex>
void handMadeStub(int*) {
  lastStubEntered = kIndex;
}
using Stub = void (*)(int*);
template <size_t... kIndex>
constexpr std::array<Stub, sizeof...(kIndex)> stubsFor(std::index_sequence<kIndex...>) {
  return {handMadeStub<static_cast<int>(kIndex)>...};
}
constexpr std::array<Stub, kModules> kStubs = stubsFor(std::make_index_sequence<kModules>());

std::vector<void**>& handles() {
  static std::vector<void**> registered;
  return registered;
}

void unregisterAll() {
  for (void** handle : handles()) {
    if (handle != nullptr) __cudaUnregisterFatBinary(handle);
  }
}

bool registerAll() {
  for (size_t m = 0; m < kModules; ++m) {
    const Wrapper* wrapper = m == kNullWrapperModule ? nullptr : &kWrappers[m];
    void** handle = __cudaRegisterFatBinary(const_cast<Wrapper*>(wrapper));
    char name[] = "handMade";
    __cudaRegisterFunction(handle, reinterpret_cast<const char*>(kStubs[m]), name, name, -1, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    __cudaRegisterFatBinaryEnd(handle);
    handles().push_back(handle);
  }
  std::atexit(unregisterAll);
  return true;
}

const bool kRegistered = registerAll();

cudaError_t launchModule(size_t module, int* out) {
  void* args[] = {&out};
  return cudaLaunchKernel(reinterpret_cast<const void*>(kStubs[module]), dim3(1), dim3(kInts), args, 0, nullptr);
}

template <Module kModule>
cudaError_t launchDamaged(int* out) {
  static_assert(kModule != kSoundModule && kModule != kUnregisteredModule, "not a damaged one");
  return launchModule(kModule, out);
}

// A program may keep a kernel's address after its module is gone.
cudaError_t launchAfterUnregistering(int* out) {
  void**& handle = handles()[kUnregisteredModule];
  if (handle != nullptr) {
    __cudaUnregisterFatBinary(handle);
    handle = nullptr;
  }
  return launchModule(kUnregisteredModule, out);
}

const bool kAdded = addCases({
    {"FatBinaryBadContainerMagic", Outcome::ModuleFails, launchDamaged<kBadMagicModule>},
    {"FatBinaryTruncatedEntry", Outcome::ModuleFails, launchDamaged<kTruncatedEntryModule>},
    {"FatBinarySizeBeyondTheImage", Outcome::ModuleFails, launchDamaged<kSizeBeyondTheImageModule>},
    {"FatBinaryReservedZstdBlock", Outcome::ModuleFails, launchDamaged<kReservedZstdBlockModule>},
    {"FatBinaryGarbledZstdBlock", Outcome::ModuleFails, launchDamaged<kGarbledZstdBlockModule>},
    {"FatBinaryZstdSizeDisagrees", Outcome::ModuleFails, launchDamaged<kZstdSizeDisagreesModule>},
    {"FatBinaryZstdMarkedAsLz4", Outcome::ModuleFails, launchDamaged<kZstdMarkedAsLz4Module>},
    {"FatBinaryNullWrapper", Outcome::ModuleFails, launchDamaged<kNullWrapperModule>},
    {"FatBinaryNullContainer", Outcome::ModuleFails, launchDamaged<kNullContainerModule>},
    {"FatBinaryContainerInUnmappedMemory", Outcome::ModuleFails, launchDamaged<kUnmappedContainerModule>},
    {"LaunchAfterUnregistering", Outcome::ModuleFails, launchAfterUnregistering},
});

}  // namespace

cudaError_t launchHandMade(int* out) { return launchModule(kSoundModule, out); }

}  // namespace hostile
