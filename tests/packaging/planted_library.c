/* A library planted where no program of ours may look for one (the current directory): when a
   program loads it, its constructor leaves a marker file there, named after the library's own file,
   before the program can fail on whatever else the library lacks. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void LeaveMarker(void) {
    Dl_info self;
    if (!dladdr((void*)LeaveMarker, &self) || !self.dli_fname) return;
    const char* name = strrchr(self.dli_fname, '/');
    name = name ? name + 1 : self.dli_fname;
    char marker[256] = "loaded-";
    strncat(marker, name, sizeof marker - strlen(marker) - 1);
    int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    // The marker's name is what counts; a short write of its text changes nothing.
    if (write(fd, self.dli_fname, strlen(self.dli_fname)) < 0) {
    }
    close(fd);
}
