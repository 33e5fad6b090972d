// Which other programs hold a disk's nodes open: a shell reading
// /dev/sdb1, a media indexer, a copy in progress. The kernel lets a disk be
// written under them, and they would read what is half-written; the restore
// refuses while any is there, and says who it is.
//
// Found by reading the open-file links of every process (/proc/PID/fd/N):
// a link names one of the nodes by its path, or stat() of it gives a block
// device with one of the device numbers. Processes and files that cannot be
// read (another user's, one that ended meanwhile) are skipped; the search is
// bounded so that a machine with very many open files does not hold it up.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace plat::linux_devices {

struct NodeHolder {
  int pid = 0;
  std::string name;  // the process's name (/proc/PID/comm)
  std::string node;  // the node it holds, as its link names it
};

// The processes under procRoot ("/proc") other than ignorePid that hold one
// of nodes ("/dev/sdb", "/dev/sdb1") or a block device of devices ("8:17")
// open; each process once, in the order of its id.
std::vector<NodeHolder> FindNodeHolders(const std::string& procRoot, const std::set<std::string>& nodes,
                                        const std::set<std::string>& devices, int ignorePid);

// "sleep (pid 412), udisksd (pid 97)".
std::string HoldersText(const std::vector<NodeHolder>& holders);

}  // namespace plat::linux_devices
