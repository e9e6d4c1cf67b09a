// KEZ2BASE_COLUMN: one selected column of a dataset, as the dataset header
// describes it.
//
// The converter builds one per selected column while it reads the header and
// keeps them, in header order, for the whole run; the formats read them to
// find each column's value in a participant record (the record member named
// by `key`) and to know what kind of value it holds. A plain value.
#pragma once

#include <string>

struct KEZ2BASE_COLUMN {
  int index = 0;    // position j of the description "f<j>" in the header
  int fid = 0;      // field id; 0 for the identifier columns (eid, pid, group)
  int trt = 0;      // value type (11 Integer, 21/22 Categorical, 31, 41, 51, 61, 101, 201, 901)
  int bty = 0;      // for categorical columns: kind of the codes (11, 31, 41)
  int ins = -2;     // instance number
  int arr = -2;     // array position
  int eid = 0;      // coding id ("e<eid>" in the encoding file); 0 = no coding
  std::string ing;
  std::string nam;  // column name, such as 31-0.0 or eid
  std::string key;  // the record member holding the value: "c" + index
  std::string description;
};
