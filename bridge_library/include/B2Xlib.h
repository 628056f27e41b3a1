#pragma once
// The bridge library's public face: the ten plain C exports that the
// programs bind by name at run time. The library itself and every caller
// include this one header, so a drift between the two fails to compile.
//
// Results are 32-bit: 1/0 for done/failed, except the two open calls, which
// answer the opened device's instance handle (an unsigned 32-bit value; 0 =
// no device).

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define B2XLIB_API __attribute__((visibility("default")))
#else
#define B2XLIB_API
#endif

// `reserved` is not used; only `openMode` 0 lets devices open. 1 = ready.
B2XLIB_API int BrxLib_Initialize(int reserved, int openMode);
// Always 1. Does not close an open device: UVC_Close first.
B2XLIB_API int BrxLib_UnInitialize(void);
// Opens the `index`th listed bridge device, or the first whose product id
// is `productId`; while a device is open both answer its handle again.
B2XLIB_API unsigned UVC_Open(unsigned index);
B2XLIB_API unsigned UVC_OpenPID(unsigned productId);
// Closes the one open device. Always 1.
B2XLIB_API int UVC_Close(void);
B2XLIB_API int USB_Customer_Control(int mode);
// `slave` is the 8-bit bus address; `length` at most 60 bytes.
B2XLIB_API int ReadI2CSuperRegister(int slave, int busMode, int addressWidth,
                                    unsigned registerAddress, unsigned length,
                                    unsigned char* data);
B2XLIB_API int WriteI2CSuperRegister(int slave, int busMode, int addressWidth,
                                     unsigned registerAddress, unsigned length,
                                     const unsigned char* data);
// `width` 2 reads the low 16 bits, 4 the whole 32-bit value.
B2XLIB_API int ReadI2CRegister_DSP(int slave, unsigned dspAddress, unsigned* value, unsigned width);
B2XLIB_API int WriteI2CRegister_DSP(int slave, unsigned dspAddress, unsigned value, unsigned width);

#ifdef __cplusplus
}
#endif
