// Resolved endpoints for tests, shaped as the core sends them.
import { requestEndpoint } from '../tabs/endpoints';
import type { Request, ResolvedEndpoint } from './types';

export function resolvedEndpoint(request: Request, extra: Partial<ResolvedEndpoint> = {}): ResolvedEndpoint {
  return { ...requestEndpoint(request), id: `${request.method} ${request.url}`, ...extra };
}
