/*
 * Expands the collectable definition macro once, using NumItem's id and name.
 */
#include "numitem.h"

RW_DEFINE_COLLECTABLE(NumItem, NumItem::kClassId, "NumItem")
