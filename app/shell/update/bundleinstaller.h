#pragma once

#include <QString>

#include <functional>

namespace korvi::shell::update {

// A relocatable bundle is a folder holding the program and the marker file `korvi-bundle.json`
// (its version and platform). Updates replace the whole folder.
#if defined(Q_OS_MACOS)
inline constexpr auto kBundleMarker = "Contents/Resources/korvi-bundle.json";
inline constexpr auto kBundleExecutable = "Contents/MacOS/korvi-workspace";
#else
inline constexpr auto kBundleMarker = "korvi-bundle.json";
inline constexpr auto kBundleExecutable = "bin/korvi-workspace";
#endif

// The bundle folder the program in `applicationDir` belongs to; empty when it does not run
// from a bundle (a build tree, a system install).
QString bundleRootOf(const QString &applicationDir);
// The version written in a bundle's marker; empty when unreadable.
QString bundleVersion(const QString &root);

enum class InstallStage { Extracting, Swapping };
// Called at each stage of an install; tests use it to interrupt one on purpose.
using InstallHook = std::function<void(InstallStage)>;

// Installs the (already verified) package archive in place of `root`: the new tree is
// unpacked and checked beside the old one, then swapped in with one rename. The old tree
// stays beside it (see finishInstall). Empty on success, otherwise why not; on any failure
// `root` is left as it was.
QString installBundle(const QString &package, const QString &root, const QString &expectedVersion,
                      const InstallHook &hook = {});

// Once a start from `root` has succeeded: removes the previous tree and any unfinished
// staging folder an earlier install left beside it.
void finishInstall(const QString &root);

// Where the previous tree is kept after an install.
QString previousTreeOf(const QString &root);

} // namespace korvi::shell::update
