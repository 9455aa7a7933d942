// Round-trip rows live with each folder's tests, and each folder's tests are
// one program. The row check of the persistence tests sees every registered
// class but only its own table, so the classes whose rows stand in another
// folder's table are named here; that folder's tests check that each class
// named for it really has a row there.
#pragma once

#include <set>
#include <string>

namespace zktest {

// Class names whose rows stand in the table of the folder's tests.
const std::set<std::string>& RowsKeptIn(const std::string& folder);
// Every class name listed for any folder.
const std::set<std::string>& RowsKeptElsewhere();

}  // namespace zktest
