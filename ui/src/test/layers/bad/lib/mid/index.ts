import { side } from '../side';

export const mid = () => side;
