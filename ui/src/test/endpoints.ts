// Resolved endpoints for tests, shaped as the core sends them.
import { requestEndpoint } from '../lib/core/endpoints';
import type { Request, ResolvedEndpoint } from '../lib/core/types';

export function resolvedEndpoint(request: Request, extra: Partial<ResolvedEndpoint> = {}): ResolvedEndpoint {
  return { ...requestEndpoint(request), id: `${request.method} ${request.url}`, ...extra };
}
