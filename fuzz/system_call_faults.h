#pragma once
// Failures of the system calls that the player's file layer makes, on the fuzzer's demand.
//
// The fuzz programs are linked with `--wrap` for each call of kWrappedCalls (see
// fault_injectors.cmake): the player's references to `open` go to `__wrap_open` and so on,
// which pass the call on unless a fault is armed for it. An armed fault fails the Nth call of
// one kind with an error that the real call can give there: a descriptor or stream that
// cannot be had, a short write, a full or failing disk at the flush or the close, a refused
// rename. Closing calls still close what they were given, as the system does when it reports
// a failed close. Outside an armed run every call passes straight on, so that libFuzzer's own
// calls are never failed.

#include <optional>

enum class WrappedCall {
  fopen,
  fread,
  fwrite,
  fflush,
  fclose,
  rename,
  stat,
  lstat,
  fstat,
  open,
  close,
  fsync,
  fchmod,
  fchown,
  fdopen,
  readlink,
  faccessat,
  opendir,
};
inline constexpr int kWrappedCallCount = static_cast<int>(WrappedCall::opendir) + 1;

const char* wrappedCallName(WrappedCall call);

// The `occurrence`th call (from 1) of `call` in the armed run fails; `errorChoice` picks the
// error among those the call can give.
struct SystemCallFault {
  WrappedCall call = WrappedCall::fopen;
  int occurrence = 1;
  int errorChoice = 0;
};

// What an armed run came to.
struct InjectedFault {
  WrappedCall call;
  int error;              // the errno the failed call left
  bool writesData;        // the call writes the output, or opens it for writing
};

// Counts the wrapped calls from here on and fails the one `fault` names, if any.
void armSystemCallFaults(std::optional<SystemCallFault> fault);
// `listener` is called as the armed fault is injected, before the failing call returns, so
// that another injector can count from that moment; null for none.
void onInjectedFault(void (*listener)());
// `listener` is called at each call of an armed run, with the call and its occurrence (from
// 1), so that another injector can count from that moment; null for none.
void onWrappedCall(void (*listener)(WrappedCall call, int occurrence));
// Every call passes on again; the fault that was injected since the arming, if one was.
std::optional<InjectedFault> disarmSystemCallFaults();

// The calls of each kind that the armed run made so far.
int wrappedCallsMade(WrappedCall call);
