// Encoded row groups of the compressed river storages.
#pragma once

class StorageStreamInterface {
 public:
  virtual ~StorageStreamInterface() = default;
  // Ends the reading after the row groups it serves were opened.
  virtual void EndRead() = 0;
  // Joins the encoded rows into the stream's block after the groups it serves were closed.
  virtual void FinishWrite() = 0;
};
