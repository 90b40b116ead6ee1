// The floor of the HTTP benchmark: an epoll server that answers every request
// with the same bytes (the body of the file given, as JSON). It reads each
// request whole (header, then Content-Length bytes of body) and writes one
// response per request, keep-alive. One thread per CPU the process may use,
// each with its own listening socket on the port (SO_REUSEPORT) and its own
// epoll set, so the threads share nothing.
//   minimal-server BODY_FILE   (prints "listening on PORT")
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBufferSize = 64 * 1024 };

static char* response;
static size_t response_size;
static unsigned short port;

struct conn {
  int fd;
  size_t used;
  char buf[kBufferSize];
};

static int Listen(unsigned short p) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(p)};
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0 || listen(fd, 1024) != 0) {
    perror("listen");
    exit(1);
  }
  return fd;
}

// The length of the first whole request in buf, 0 when it is not all there.
static size_t RequestLength(const char* buf, size_t used) {
  const char* end = memmem(buf, used, "\r\n\r\n", 4);
  if (!end) return 0;
  size_t header = (size_t)(end - buf) + 4;
  size_t body = 0;
  for (const char* p = buf; p < end;) {
    const char* eol = memmem(p, (size_t)(end - p) + 2, "\r\n", 2);
    if (eol - p > 15 && strncasecmp(p, "content-length:", 15) == 0) body = strtoul(p + 15, 0, 10);
    p = eol + 2;
  }
  return used >= header + body ? header + body : 0;
}

static void Serve(struct conn* c) {
  for (;;) {
    ssize_t n = read(c->fd, c->buf + c->used, kBufferSize - c->used);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) break;
    c->used += (size_t)n;
    size_t len;
    while ((len = RequestLength(c->buf, c->used)) > 0) {
      if (write(c->fd, response, response_size) != (ssize_t)response_size) goto done;
      memmove(c->buf, c->buf + len, c->used - len);
      c->used -= len;
    }
    if (c->used == kBufferSize) break;
  }
done:
  close(c->fd);
  free(c);
}

static void* Run(void* arg) {
  int listener = (int)(long)arg;
  int ep = epoll_create1(0);
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = 0};
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  struct epoll_event events[256];
  for (;;) {
    int n = epoll_wait(ep, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      struct conn* c = events[i].data.ptr;
      if (c) {
        Serve(c);
        continue;
      }
      int fd;
      while ((fd = accept4(listener, 0, 0, SOCK_NONBLOCK)) >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        c = calloc(1, sizeof *c);
        c->fd = fd;
        struct epoll_event cev = {.events = EPOLLIN | EPOLLET, .data.ptr = c};
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &cev);
      }
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: minimal-server BODY_FILE\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  static char body[1 << 20];
  size_t body_size = fread(body, 1, sizeof body, f);
  fclose(f);
  response = malloc(body_size + 256);
  response_size = (size_t)sprintf(response,
                                  "HTTP/1.1 200 OK\r\nContent-Type: application/json; "
                                  "charset=utf-8\r\nContent-Length: %zu\r\n\r\n",
                                  body_size);
  memcpy(response + response_size, body, body_size);
  response_size += body_size;

  cpu_set_t set;
  CPU_ZERO(&set);
  int threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  int first = Listen(0);
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  getsockname(first, (struct sockaddr*)&a, &len);
  port = ntohs(a.sin_port);
  printf("listening on %u\n", port);
  fflush(stdout);
  for (int i = 1; i < threads; ++i) {
    pthread_t t;
    pthread_create(&t, 0, Run, (void*)(long)Listen(port));
  }
  Run((void*)(long)first);
}
