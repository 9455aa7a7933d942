// The PCL command-template interpreter. Every PCL 5 escape sequence and
// GL/2 instruction the back end writes is expanded from a short template:
// literal characters stand for themselves, "#1B" is a byte in hexadecimal,
// and "%f<postfix expression>%<format><width>" computes a number from the
// registers A to H in single precision and writes it as decimal, fixed
// point, GL/2 base-64, or big- or little-endian binary. "%i ... %e ... %E"
// writes one branch or the other.
//
// Templates are the back end's own constant strings (and selection strings
// of the model data), so they are not validated; the interpreter still never
// reads past a template's NUL and never overflows its stack.
#pragma once

#include <cstdint>

struct XLStream;

struct GPclTemplateInterpreter {
  static constexpr int kStackDepth = 100;
  static constexpr int kRegisters = 8;

  const char* templ = nullptr;  // the template to run, NUL-terminated
  XLStream* stream = nullptr;   // the back end's output stream
  uint8_t* buffer = nullptr;    // the caller's buffer in buffer mode
  int32_t byteCount = 0;        // bytes produced by the current run
  uint32_t mode = 1;            // 1 into the stream, 0 into the buffer
  int32_t registers[kRegisters] = {};  // A to H
  float stack[kStackDepth] = {};
  int32_t stackDepth = 0;

  // No template, registers 0.
  void Reset();
  // Expands the template into the stream; answers the bytes produced.
  int32_t RunToStream();
  // Expands the template at the start of target, which has room for the
  // whole expansion; answers the bytes stored.
  int32_t RunToBuffer(uint8_t* target);

  int32_t& Register(char letter) { return registers[letter - 'A']; }

 private:
  int32_t Run();
  void Emit(uint8_t byte);
  void EmitText(const char* text);
  // Evaluates the expression from p to the next '%' (or the NUL); answers
  // where it stopped.
  const char* Evaluate(const char* p, float& value);
  void Push(float value);
  float Pop();
  // Writes value in the format at p ("A3", "F2", "s" ...); answers what
  // follows the format.
  const char* Format(const char* p, float value);
};
