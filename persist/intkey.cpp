/*
 * Holds the key class's one out-of-line member, its defaulted virtual destructor.
 */
#include "persist/intkey.h"

GIntKey::~GIntKey() = default;
