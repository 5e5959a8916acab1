#pragma once

#include <QString>

#include <functional>

// Files derived from the stores (an ssh config written from the host profiles
// and the key records) are brought up to date when a store changes. A store
// announces its change here; the program registers, at its start, what
// follows from one. The stores thus need not know what is derived from them.

using StoreChangeListener = std::function<void(const QString &storePath)>;

// Replaces the listener (an empty one: nobody listens).
void SetStoreChangeListener(StoreChangeListener listener);

// Called by a store after it was written.
void NotifyStoreChanged(const QString &storePath);
