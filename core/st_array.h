// Fixed-capacity arrays of the device library. An array is created with its
// final count (all elements zero) and never grows by itself; every element
// access compares the index with the count.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "core/st_base.h"

template <class T>
class CStArray : public CStBase {
 public:
  CStArray(std::uint32_t count, std::string name) : CStBase(std::move(name)) {
    if (!Allocate(count)) SetStatus(ST_ERR_GENERIC);
  }
  ~CStArray() override = default;
  CStArray(const CStArray&) = delete;
  CStArray& operator=(const CStArray&) = delete;

  virtual std::uint32_t GetCount() const { return count_; }

  virtual StStatus GetAt(std::uint32_t index, T& out) const {
    if (index >= count_) return ST_ERR_INDEX_RANGE;
    out = data_[index];
    return ST_OK;
  }

  virtual T* GetPtr(std::uint32_t index) { return index < count_ ? &data_[index] : nullptr; }

  virtual StStatus SetAt(std::uint32_t index, const T& value) {
    if (index >= count_) return ST_ERR_INDEX_RANGE;
    data_[index] = value;
    return ST_OK;
  }

  virtual StStatus ZeroAll() {
    for (std::uint32_t i = 0; i < count_; ++i) data_[i] = T{};
    return ST_OK;
  }

  // Reverses the elements in place, by way of a temporary array "CStArray".
  // Returns the temporary's status (ST_ERR_GENERIC when it could not be made;
  // the array is then unchanged).
  virtual StStatus Reverse() {
    CStArray<T> reversed(count_, "CStArray");
    if (reversed.GetStatus() != ST_OK) return reversed.GetStatus();
    for (std::uint32_t i = 0; i < count_; ++i) reversed.data_[i] = data_[count_ - 1 - i];
    for (std::uint32_t i = 0; i < count_; ++i) data_[i] = reversed.data_[i];
    return ST_OK;
  }

  // Discards the elements and gives the array n zero elements.
  virtual StStatus Reallocate(std::uint32_t n) {
    FreeStorage();
    if (!Allocate(n)) {
      SetStatus(ST_ERR_GENERIC);
      return ST_ERR_GENERIC;
    }
    SetStatus(ST_OK);
    return ST_OK;
  }

  virtual void FreeAll() { FreeStorage(); }

 protected:
  // Storage left as it comes, for a buffer whose every element the creator
  // writes before any is read.
  struct Uncleared {};
  CStArray(std::uint32_t count, std::string name, Uncleared) : CStBase(std::move(name)) {
    if (!Allocate(count, false)) SetStatus(ST_ERR_GENERIC);
  }
  // A byte buffer whose bulk part begins at index alignedAt (a data phase
  // behind a command block): that element, not the first, starts a cache line.
  struct AlignedAt {
    std::uint32_t index;
  };
  CStArray(std::uint32_t count, std::string name, AlignedAt aligned) : CStBase(std::move(name)) {
    if (!Allocate(count, true, aligned.index)) SetStatus(ST_ERR_GENERIC);
  }
  // Uncleared bytes with room before and after them that belongs to no
  // element: a transport may frame them with its request in place.
  struct Room {
    std::uint32_t before, after;
  };
  CStArray(std::uint32_t count, std::string name, Uncleared, Room room) : CStBase(std::move(name)) {
    if (!Allocate(count, false, 0, room)) SetStatus(ST_ERR_GENERIC);
  }
  Room RoomAround() const { return room_; }

  // Direct storage for the accessors of derived arrays, which check ranges
  // themselves before one bulk copy.
  T* Storage() { return data_; }
  const T* Storage() const { return data_; }

 private:
  // Bytes are placed so that the element at index alignedAt starts a cache
  // line: a bulk copy between two buffers whose addresses differ by a few
  // bytes within a line (a 16-byte aligned heap block against a page of the
  // file cache, say) takes many times as long on some processors as one
  // between buffers that line up.
  static constexpr std::uint32_t kLine = 64;
  static constexpr std::uint32_t Slack() { return sizeof(T) == 1 ? kLine - 1 : 0; }

  bool Allocate(std::uint32_t count, bool clear = true, std::uint32_t alignedAt = 0, Room room = {0, 0}) {
    // The storage size, count × element size, must fit in 32 bits.
    const std::uint64_t extra = static_cast<std::uint64_t>(room.before) + room.after + Slack();
    if (sizeof(T) != 0 && count > (std::numeric_limits<std::uint32_t>::max() - extra) / sizeof(T)) return false;
    room_ = Room{0, 0};
    if (count == 0) {
      count_ = 0;
      return true;
    }
    const std::uint64_t stored = count + extra;
    storage_.reset(clear ? new (std::nothrow) T[stored]() : new (std::nothrow) T[stored]);
    if (!storage_) return false;
    data_ = storage_.get() + room.before;
    if constexpr (sizeof(T) == 1) {
      const auto at = reinterpret_cast<std::uintptr_t>(data_) + alignedAt;
      data_ += (kLine - at % kLine) % kLine;
    }
    count_ = count;
    room_ = room;
    return true;
  }

  void FreeStorage() {
    storage_.reset();
    data_ = nullptr;
    count_ = 0;
    room_ = Room{0, 0};
  }

  std::unique_ptr<T[]> storage_;
  T* data_ = nullptr;
  std::uint32_t count_ = 0;
  Room room_{0, 0};
};

using CStIntArray = CStArray<std::int32_t>;

// An array of pointers that owns what it points to: the destructor, FreeAll,
// ZeroAll and Reallocate delete every non-null element first. SetAt only
// stores (an element it replaces goes back to the caller).
template <class T>
class CStOwningPtrArray : public CStArray<T*> {
 public:
  CStOwningPtrArray(std::uint32_t count, std::string name) : CStArray<T*>(count, std::move(name)) {}
  ~CStOwningPtrArray() override { DeleteElements(); }

  StStatus ZeroAll() override {
    DeleteElements();
    return ST_OK;
  }
  StStatus Reallocate(std::uint32_t n) override {
    DeleteElements();
    return CStArray<T*>::Reallocate(n);
  }
  void FreeAll() override {
    DeleteElements();
    CStArray<T*>::FreeAll();
  }

 private:
  void DeleteElements() {
    T** data = this->Storage();
    const std::uint32_t count = CStArray<T*>::GetCount();
    for (std::uint32_t i = 0; i < count; ++i) {
      delete data[i];
      data[i] = nullptr;
    }
  }
};
