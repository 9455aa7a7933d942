/*
 * Keeps one converter pointer for the whole process in an atomic, so swapping and fetching it need
 * no lock.
 */
#include "jobstream/ttcodecv.h"

#include <atomic>

namespace {

std::atomic<GTTCodeConverter*> converter{nullptr};

}  // namespace

GTTCodeConverter::~GTTCodeConverter() = default;

GTTCodeConverter* GTTSetCodeConverter(GTTCodeConverter* next) { return converter.exchange(next); }

GTTCodeConverter* GTTGetCodeConverter() { return converter.load(std::memory_order_acquire); }
