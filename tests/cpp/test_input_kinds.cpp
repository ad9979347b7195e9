// What a path may name.  Only regular files are read: a FIFO (with no
// writer, so that a blocking open or read would wait for ever), a socket
// and a character device are refused at once by every reader, a directory
// fails its read as before, and a symbolic link to a file reads the file.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reader_fixtures.h"
#include "readers/trace_stream.h"
#include "tremora.h"

namespace {

using fixtures::scratch_dir;

// A socket bound to path; the descriptor stays open until the test ends.
int bound_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct path_case {
  std::string what, path;
  int status, sys_errno;
};

// Every reader of both formats on one path.
void expect_every_reader(const path_case& c) {
  SCOPED_TRACE(c.what);
  for (bool sac : {true, false}) {
    seis_record rec;
    seis_read_report rep;
    const int status = sac ? get_one_sac_report(c.path.c_str(), &rec, &rep)
                           : get_one_segy_report(c.path.c_str(), &rec, &rep);
    EXPECT_EQ(status, c.status) << (sac ? "SAC" : "SEG-Y");
    EXPECT_EQ(rep.sys_errno, c.sys_errno);
    if (status == TREMORA_OK) fixtures::release(&rec);
    else EXPECT_EQ(rec.samples, nullptr);

    tremora::trace_stream ts;
    EXPECT_EQ(sac ? tremora::open_sac_trace(c.path.c_str(), &rec, &ts, &rep)
                  : tremora::open_segy_trace(c.path.c_str(), &rec, &ts, &rep),
              c.status);
    if (c.status == TREMORA_OK) tremora::close_trace(&ts);
    EXPECT_EQ(ts.file, nullptr);
  }
  sac_header h;
  float* raw = nullptr;
  EXPECT_EQ(read_sac(c.path.c_str(), &h, &raw), c.status);
  std::free(raw);
  segy_trace* t = read_segy(c.path.c_str());
  EXPECT_EQ(t != nullptr, c.status == TREMORA_OK);
  if (t) std::free(t->data);
  std::free(t);
}

TEST(InputKinds, OnlyRegularFilesAreRead) {
  scratch_dir dir;
  // A regular file that both formats read: a SAC header of no samples is
  // also a SEG-Y header (sample format 0, no samples) by its bytes.
  sac_header h = fixtures::blank_sac_header();
  h.nhdr[SAC_NPTS] = 0;
  fixtures::bytes image = fixtures::sac_image(h, {});
  std::memset(image.data() + 114, 0, 2);   // nsamp16
  std::memset(image.data() + 204, 0, 2);   // sample format 0
  std::memset(image.data() + 228, 0, 4);   // nsamp32
  const std::string file = dir.file("plain.bin");
  fixtures::write_file(file, image);
  const std::string link = dir.file("link.bin");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifo_link = dir.file("fifo_link");
  ASSERT_EQ(symlink(fifo.c_str(), fifo_link.c_str()), 0);
  const std::string sock = dir.file("sock");
  const int sock_fd = bound_socket(sock);
  ASSERT_GE(sock_fd, 0) << std::strerror(errno);

  const path_case cases[] = {
      {"regular file", file, TREMORA_OK, 0},
      {"link to a regular file", link, TREMORA_OK, 0},
      {"FIFO without a writer", fifo, TREMORA_ERR_NOT_REGULAR, 0},
      {"link to a FIFO", fifo_link, TREMORA_ERR_NOT_REGULAR, 0},
      {"socket", sock, TREMORA_ERR_NOT_REGULAR, 0},
      {"character device", "/dev/null", TREMORA_ERR_NOT_REGULAR, 0},
      {"endless character device", "/dev/zero", TREMORA_ERR_NOT_REGULAR, 0},
      {"directory", dir.path(), TREMORA_ERR_READ, EISDIR},
  };
  // A reader that blocked on the FIFO would never return: the alarm ends
  // the test program instead of leaving it hanging.
  alarm(20);
  for (const path_case& c : cases) expect_every_reader(c);
  alarm(0);
  close(sock_fd);
}

}  // namespace
