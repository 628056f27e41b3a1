#pragma once
// The microphone library's public face: the three plain C exports that the
// programs bind by name at run time. The library itself and every caller
// include this one header, so a drift between the two fails to compile.
// Results are boolean bytes: nonzero = done.

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ITECCT_API __attribute__((visibility("default")))
#else
#define ITECCT_API
#endif

// Finds and opens the microphone's lighting interface (vendor usage page
// 0xFF89, the only page accepted); `answerTimeoutMs` bounds every answer.
ITECCT_API unsigned char ConnectDevice(int usagePage, int answerTimeoutMs);
// One request/answer pair (`function` 0xCC, `length` 32): the answer
// replaces the 32 bytes of `report`.
ITECCT_API unsigned char TestInterruptINOUT(int function, unsigned char* report, int length);
// Lets the microphone go.
ITECCT_API unsigned char DisconnectDevice(void);

#ifdef __cplusplus
}
#endif
